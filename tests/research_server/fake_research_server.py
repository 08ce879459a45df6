"""Stand-in research server for the launch tests.

The test copies it into a workspace as research_server.py. It reads what to do from
fake-server.json in its working folder, records how it was started in server.json (written
whole, by rename), writes one line to each of its standard outputs and then serves the
instance endpoint on 127.0.0.1 at MIRELTON_PORT, exits or kills itself.
"""

import http.server
import json
import os
import signal
import sys


def link_of(fd):
    try:
        return os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        return None


def command_line():
    with open("/proc/self/cmdline", "rb") as f:
        return [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0")[:-1]]


def write_whole(name, text):
    with open(name + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(name + ".tmp", name)


def main():
    try:
        with open("fake-server.json", encoding="utf-8") as f:
            behaviour = json.load(f)
    except FileNotFoundError:
        behaviour = {}
    pid = os.getpid()
    print(f"fake server {pid}: standard output", flush=True)
    print(f"fake server {pid}: standard error", file=sys.stderr, flush=True)
    record = {
        "pid": pid,
        "arguments": command_line()[1:],
        "folder": os.getcwd(),
        "port": os.environ.get("MIRELTON_PORT"),
        "workspace": os.environ.get("MIRELTON_WORKSPACE"),
        "stdin": link_of(0),
        "stdout": link_of(1),
        "stderr": link_of(2),
        "session_leader": os.getsid(0) == pid,
    }
    write_whole("server.json", json.dumps(record))

    mode = behaviour.get("mode", "serve")
    if mode == "exit":
        sys.exit(behaviour.get("code", 1))
    if mode == "signal":
        os.kill(pid, signal.SIGKILL)

    info = {"version": "0.6.3", "buildId": "", "workspace": os.environ["MIRELTON_WORKSPACE"]}
    info.update(behaviour.get("info", {}))
    body = json.dumps(info).encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/api/research/instance":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", int(os.environ["MIRELTON_PORT"])), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
