"""A minimal research server: the instance endpoint and the start pages, on 127.0.0.1 only."""

import http.server
import json
import os
import pathlib
import sys

VERSION = "0.6.3"
PID_FILE = "research-server.pid"
PAGES = ("index.html", "belvorin-access.html")
HERE = pathlib.Path(__file__).resolve().parent


def read_build_id(workspace):
    try:
        manifest = json.loads((pathlib.Path(workspace) / "release-manifest.json").read_text("utf-8"))
    except (OSError, ValueError):
        return ""
    build_id = manifest.get("buildId") if isinstance(manifest, dict) else None
    return build_id if isinstance(build_id, str) else ""


class ResearchHandler(http.server.BaseHTTPRequestHandler):
    server_version = "BelvorinResearch/" + VERSION
    instance = {}

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if path == "/api/research/instance":
            self.send_body(200, "application/json", json.dumps(self.instance).encode("utf-8"))
        elif path.lstrip("/") in PAGES:
            self.send_body(200, "text/html; charset=utf-8", (HERE / path.lstrip("/")).read_bytes())
        else:
            self.send_error(404)

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_request(self, code="-", size="-"):
        # The log is for the server's life, not for every page request.
        pass


def write_pid_file(workspace):
    # Written once listening, through a rename, so that a reader never sees half a number.
    target = pathlib.Path(workspace) / PID_FILE
    partial = target.with_name(PID_FILE + ".partial")
    partial.write_text(str(os.getpid()), "utf-8")
    partial.replace(target)


def serve(handler_class=ResearchHandler):
    try:
        port = int(os.environ["MIRELTON_PORT"])
        workspace = os.environ["MIRELTON_WORKSPACE"]
    except (KeyError, ValueError):
        print("research_server.py: MIRELTON_PORT and MIRELTON_WORKSPACE must be set", file=sys.stderr)
        return 2
    handler_class.instance = {
        "version": VERSION,
        "buildId": read_build_id(workspace),
        "workspace": workspace,
    }
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler_class)
    write_pid_file(workspace)
    print(f"research server {os.getpid()} serving {workspace} on 127.0.0.1:{port}", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(serve())
