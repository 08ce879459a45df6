#!/usr/bin/env python3
"""Launch to reveal of the program, with a compatible research server already running, side by
side with the bare GTK + WebKitGTK baseline that runs the same setup script and loads the same
page; then the PSS of each program and of its web view's helper processes with the page shown.

    bench/launch/run_launch_bench.py [--build build/bench] [--runs 15]

Reveal is the moment the X server maps the window (reported by an X client watching the root
window), counted from just before the process is started. Both run on one private Xvfb display
without a window manager, in turns."""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--runs", type=int, default=15)
    arguments = parser.parse_args()
    arguments.build = str(pathlib.Path(arguments.build).resolve())
    return arguments


def build(folder):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBELVORIN_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "BelvorinResearch",
                    "x11_window_tool", "launch_baseline"], check=True, stdout=subprocess.DEVNULL)


arguments = parse_arguments()
build(arguments.build)
os.environ.update(BELVORIN_PROGRAM=f"{arguments.build}/src/BelvorinResearch",
                  BELVORIN_SAMPLE=str(ROOT / "sample"),
                  BELVORIN_X11_TOOL=f"{arguments.build}/tests/e2e/x11_window_tool")
BASELINE = f"{arguments.build}/bench/launch/launch_baseline"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import shell_harness as harness  # noqa: E402  (needs the environment above)


def children_by_parent():
    tree = {}
    for proc in pathlib.Path("/proc").iterdir():
        if proc.name.isdigit():
            try:
                stat = (proc / "stat").read_text()
            except OSError:
                continue
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            tree.setdefault(parent, []).append(int(proc.name))
    return tree


def descendants(pid):
    tree, found, todo = children_by_parent(), [], [pid]
    while todo:
        for child in tree.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def pss_kib(pid):
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0
    match = re.search(r"^Pss:\s+(\d+) kB", text, re.MULTILINE)
    return int(match.group(1)) if match else 0


def process_name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def memory(pid):
    helpers = {}
    for child in descendants(pid):
        helpers[process_name(child)] = helpers.get(process_name(child), 0) + pss_kib(child)
    return pss_kib(pid), helpers


class Bench:
    def __init__(self):
        self.folder = harness.TestFolder("bench")
        self.folders = harness.UserFolders(self.folder.path)
        self.display = harness.Display(self.folder.path, self.folders.environment(""), False)
        self.maps = self.folder.path / "maps.txt"
        self.watcher = self.display.watch_maps(self.maps)
        self.installation = harness.Installation(self.folder.path / "install")
        self.port = None

    def map_after(self, start_ns):
        for line in self.maps.read_text().splitlines():
            if line.startswith("map ") and int(line.split()[2]) > start_ns:
                return int(line.split()[2])
        return None

    def wait_for_map(self, start_ns, process):
        def mapped():
            if process.poll() is not None:
                raise AssertionError(f"process {process.pid} ended with {process.returncode}")
            return self.map_after(start_ns)
        return harness.wait_until(mapped, harness.START_LIMIT, "the window to be mapped", 0.01)

    def start_server(self):
        run = harness.ShellRun(self.installation, self.folders, self.display, self.folder.path,
                               "warm-up")
        run.wait_for_phase("shown-ready")
        run.stop()
        log = self.folders.backend_log.read_text()
        self.port = int(re.findall(r"on 127\.0\.0\.1:(\d+)", log)[-1])

    def measure_shell(self, index):
        self.folders.startup_record.unlink(missing_ok=True)
        start = time.monotonic_ns()
        run = harness.ShellRun(self.installation, self.folders, self.display, self.folder.path,
                               f"shell-{index}")
        revealed = self.wait_for_map(start, run.process)
        run.wait_for_phase("shown-ready")
        used = memory(run.pid)
        helpers = [p for p in descendants(run.pid) if not harness.is_research_server(p)]
        run.stop()
        for helper in helpers:
            harness.stop_process(helper)
        return (revealed - start) / 1e6, used

    def measure_baseline(self, index):
        app = self.installation.folder / "app"
        start = time.monotonic_ns()
        process = subprocess.Popen(
            [BASELINE, harness.SYSTEM_PYTHON, str(app / "workspace_setup.py"),
             str(self.folders.workspace), f"http://localhost:{self.port}/index.html#overview",
             str(self.folder.path / "baseline-webview")],
            cwd=self.folder.path, env=self.folders.environment(self.display.name),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(self.folder.path / f"baseline-{index}.stderr", "w"), text=True)
        revealed = self.wait_for_map(start, process)
        if process.stdout.readline().strip() != "revealed":
            raise AssertionError("the baseline did not report its reveal")
        used = memory(process.pid)
        helpers = descendants(process.pid)
        harness.stop_process(process.pid)
        process.wait()
        for helper in helpers:
            harness.stop_process(helper)
        return (revealed - start) / 1e6, used

    def close(self):
        pid = harness.server_pid(self.folders)
        if pid and harness.is_research_server(pid):
            harness.stop_process(pid)
        for pid in harness.processes_with_environment(self.folders.marker()):
            harness.stop_process(pid)
        harness.stop_process(self.watcher.pid)
        self.watcher.wait()
        self.display.stop()
        self.folder.remove()


def median_memory(samples):
    own = statistics.median(s[0] for s in samples) / 1024
    names = sorted({name for s in samples for name in s[1]})
    helpers = {n: statistics.median(s[1].get(n, 0) for s in samples) / 1024 for n in names}
    return own, helpers


def report(name, times, samples):
    own, helpers = median_memory(samples)
    helper_text = ", ".join(f"{n} {v:.1f} MiB" for n, v in helpers.items()) or "none"
    print(f"{name}: launch to reveal median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}, n={len(times)}); "
          f"PSS {own:.1f} MiB; helpers: {helper_text}; total {own + sum(helpers.values()):.1f} MiB")


def main():
    bench = Bench()
    try:
        bench.start_server()
        results = {"program": ([], []), "baseline": ([], [])}
        for index in range(arguments.runs):
            order = ("program", "baseline") if index % 2 == 0 else ("baseline", "program")
            for name in order:
                measure = bench.measure_shell if name == "program" else bench.measure_baseline
                elapsed, used = measure(index)
                results[name][0].append(elapsed)
                results[name][1].append(used)
        for name, (times, samples) in results.items():
            report(name, times, samples)
        ratio = statistics.median(results["program"][0]) / statistics.median(results["baseline"][0])
        print(f"ratio of medians (program / baseline): {ratio:.3f}")
    finally:
        bench.close()


main()
