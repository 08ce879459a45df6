"""Prepares a research workspace before the shell starts the research server."""

import argparse
import os
import sys

EDITIONS = ("standard", "research")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="workspace_setup.py")
    parser.add_argument("--root", required=True, help="the workspace folder")
    parser.add_argument("--edition", required=True, choices=EDITIONS)
    parser.add_argument("--pack", help="the research library pack (research edition only)")
    arguments = parser.parse_args(argv)
    if not arguments.root:
        parser.error("--root must name a folder")
    if arguments.edition == "research" and not arguments.pack:
        parser.error("the research edition needs --pack")
    if arguments.edition == "standard" and arguments.pack is not None:
        parser.error("--pack belongs to the research edition only")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    try:
        os.makedirs(arguments.root, exist_ok=True)
    except OSError as error:
        print(f"workspace_setup.py: cannot create {arguments.root}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
