"""Stand-in research server for the tests.

A test writes it wherever a research server is expected (research_server.py in a workspace, or
in an installation's app folder), with BEHAVIOUR below replaced by what it is to do. It records
how it was started in a JSON file (written whole, by rename), writes one line to each of its
standard outputs and then, by "mode":
- "serve" (the default): serves the instance endpoint on 127.0.0.1 at MIRELTON_PORT, answering
  with "info" (the workspace defaults to MIRELTON_WORKSPACE);
- "exit": exits with "code";
- "signal": kills itself with SIGKILL;
- "silent": runs on without listening anywhere.
"record" names the record file, relative to the working folder unless absolute; "pid_file", when
given, names a file that gets the bare process id, as the sample server writes its own.
"""

import http.server
import json
import os
import signal
import sys

BEHAVIOUR = json.loads("{}")


def link_of(fd):
    try:
        return os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        return None


def command_line():
    with open("/proc/self/cmdline", "rb") as f:
        return [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0")[:-1]]


def write_whole(name, text):
    with open(name + ".partial", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(name + ".partial", name)


def serve(info):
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

    # HTTPServer listens with SO_REUSEADDR, as a port a test holds requires.
    server = http.server.HTTPServer(("127.0.0.1", int(os.environ["MIRELTON_PORT"])), Handler)
    server.serve_forever()


def main():
    pid = os.getpid()
    print(f"stand-in server {pid}: standard output", flush=True)
    print(f"stand-in server {pid}: standard error", file=sys.stderr, flush=True)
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
    write_whole(BEHAVIOUR.get("record", "server.json"), json.dumps(record))
    if "pid_file" in BEHAVIOUR:
        write_whole(BEHAVIOUR["pid_file"], str(pid))

    mode = BEHAVIOUR.get("mode", "serve")
    if mode == "exit":
        sys.exit(BEHAVIOUR.get("code", 1))
    if mode == "signal":
        os.kill(pid, signal.SIGKILL)
    if mode == "silent":
        while True:
            signal.pause()
    info = {"workspace": os.environ["MIRELTON_WORKSPACE"]}
    info.update(BEHAVIOUR.get("info", {}))
    serve(info)


if __name__ == "__main__":
    main()
