"""What the end-to-end tests share: a private installation, user folders, an X display of its
own, the program's run, and the end of every process that a test started or caused."""

import json
import os
import pathlib
import select
import shutil
import signal
import subprocess
import tempfile
import time

import process_guard

PROGRAM = pathlib.Path(os.environ["BELVORIN_PROGRAM"])
SAMPLE_APP = pathlib.Path(os.environ["BELVORIN_SAMPLE"]) / "app"
X11_TOOL = os.environ["BELVORIN_X11_TOOL"]
SYSTEM_PYTHON = os.environ.get("BELVORIN_PYTHON", "/usr/bin/python3")
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"
PID_FILE = "research-server.pid"
IDENTIFIER = "com.halvernworks.beta"
# Every process the program starts inherits this entry, and nothing else the test starts has it.
PROGRAM_MARKER = "BELVORIN_E2E_PROGRAM"
# Passed on into every environment the tests build: the run's and the test process's guards.
PASSED_ON = ("BELVORIN_TEST_RUN", process_guard.VARIABLE, "BELVORIN_TEST_GUARD_LOG")

# Limits are generous: they only bound a wait for an event that normally comes much sooner.
START_LIMIT = 90.0
EXIT_LIMIT = 30.0
# How long what the program started may take to follow it once it has ended.
FOLLOW_LIMIT = 15.0


def wait_until(condition, limit, what, interval=0.05, describe=None):
    """Returns the first true value of condition(); fails after limit seconds with the last value
    it gave (or describe(), when given)."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            seen = describe() if describe else repr(value)
            raise AssertionError(f"timed out after {limit:.0f} s waiting for {what}; "
                                 f"last seen: {seen}")
        time.sleep(interval)


def read_json(path):
    try:
        return json.loads(pathlib.Path(path).read_text("utf-8"))
    except (OSError, ValueError):
        return None


def process_alive(pid):
    try:
        status = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return status.rsplit(")", 1)[1].split()[0] != "Z"


def process_environment(pid):
    try:
        raw = pathlib.Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return []
    return raw.split(b"\0")


def process_command_line(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return []


def processes_with_environment(entry):
    """Process ids whose environment holds entry (bytes "NAME=value")."""
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        if proc.name.isdigit() and int(proc.name) != os.getpid():
            if entry in process_environment(int(proc.name)) and process_alive(int(proc.name)):
                found.append(int(proc.name))
    return found


def describe_processes(pids):
    def line(pid):
        return b" ".join(process_command_line(pid)).decode(errors="replace").strip()
    return ", ".join(f"{pid} ({line(pid)})" for pid in pids) or "none"


def is_research_server(pid):
    return any(part.endswith(b"research_server.py") for part in process_command_line(pid))


def stop_process(pid, limit=EXIT_LIMIT):
    """Ends one process of this test by its id: SIGTERM, then SIGKILL when it does not end in
    time. The system hands the id of a process that has ended to new ones, so only a process
    that carries this test's guard entry (every process the test causes inherits it) is ours;
    the descriptor keeps the signals from reaching whoever takes the id later."""
    try:
        process = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        if process_guard.entry() not in process_environment(pid):
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                signal.pidfd_send_signal(process, sig)
            except ProcessLookupError:
                return
            try:
                wait_until(lambda: select.select([process], [], [], 0)[0], limit,
                           f"process {pid} to end")
                return
            except AssertionError:
                continue
    finally:
        os.close(process)


class Installation:
    """A resource folder of its own: a hard link (or copy) of the program, python/python.exe
    linked to the machine's Python, and app/ from the sample, with files changed per test."""

    def __init__(self, folder, replace=None, rename=None):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True)
        self.program = self.folder / PROGRAM.name
        try:
            os.link(PROGRAM, self.program)
        except OSError:
            shutil.copy2(PROGRAM, self.program)
        (self.folder / "python").mkdir()
        (self.folder / "python" / "python.exe").symlink_to(SYSTEM_PYTHON)
        app = self.folder / "app"
        shutil.copytree(SAMPLE_APP, app)
        for old, new in (rename or {}).items():
            (app / old).rename(app / new)
        for name, fixture in (replace or {}).items():
            shutil.copyfile(FIXTURES / fixture, app / name)
        if replace or rename:
            self.ship_every_file(app)

    @staticmethod
    def ship_every_file(app):
        manifest_path = app / "release-manifest.json"
        manifest = json.loads(manifest_path.read_text("utf-8"))
        manifest["files"] = {entry.name: "test" for entry in sorted(app.iterdir())}
        manifest_path.write_text(json.dumps(manifest, indent=2), "utf-8")


class UserFolders:
    """HOME, the XDG folders (with user-dirs.dirs) and the --config-dir= folder of one test."""

    def __init__(self, folder):
        folder = pathlib.Path(folder)
        self.home = folder / "home"
        self.data = folder / "xdg-data"
        self.config = folder / "xdg-config"
        self.cache = folder / "xdg-cache"
        self.config_dir = folder / "belvorin-config"
        for path in (self.home / "Documents", self.data, self.config, self.cache):
            path.mkdir(parents=True)
        (self.config / "user-dirs.dirs").write_text('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        self.place(self.config_dir, self.config_dir / "workspace")

    def place(self, config_dir, workspace):
        """Where a start's files land: for one given another --config-dir= or workspace."""
        self.config_dir = pathlib.Path(config_dir)
        self.workspace = pathlib.Path(workspace)
        self.startup_record = self.config_dir / "logs" / "desktop-startup.json"
        self.backend_log = self.workspace / "desktop-backend.log"
        self.pid_file = self.workspace / PID_FILE

    def environment(self, display):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "MIRELTON_", "WAYLAND_", "BELVORIN_"))
               or k in PASSED_ON}
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.data),
                   XDG_CONFIG_HOME=str(self.config), XDG_CACHE_HOME=str(self.cache),
                   DISPLAY=display, GDK_BACKEND="x11", LANG="C.UTF-8")
        return env

    def marker(self):
        # Every process the test causes inherits this entry: the last-resort way to find them.
        return b"HOME=" + str(self.home).encode()

    def program_marker(self):
        return f"{PROGRAM_MARKER}={self.home}"


class Display:
    """An Xvfb server of its own, optionally with openbox as the window manager."""

    def __init__(self, folder, env, window_manager):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = self.read_display_number(read_end)
        if not number.isdigit():  # it ended, or gave nothing in time, without taking connections
            stop_process(self.server.pid)
            self.server.wait()
            raise AssertionError(f"Xvfb gave no display within {START_LIMIT:.0f} s "
                                 f"(read {number!r})")
        self.name = ":" + number
        self.env = dict(env, DISPLAY=self.name)
        self.window_manager = None
        if window_manager:
            try:
                self.window_manager = subprocess.Popen(
                    ["openbox", "--sm-disable"], env=self.env, cwd=folder,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_until(self.window_manager_ready, START_LIMIT, "openbox to manage the screen",
                           describe=self.describe_window_manager)
            except BaseException:
                self.stop()
                raise

    @staticmethod
    def read_display_number(read_end):
        """The line Xvfb writes once it takes connections; what came when it ends or the limit
        passes first."""
        text, deadline = b"", time.monotonic() + START_LIMIT
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while not text.endswith(b"\n") and time.monotonic() < deadline:
                readable, _, _ = select.select([reader], [], [], deadline - time.monotonic())
                chunk = reader.read(16) if readable else b""
                if readable and not chunk:
                    break
                text += chunk
        return text.decode(errors="replace").strip()

    def describe_window_manager(self):
        return f"openbox running: {self.window_manager.poll() is None}"

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=EXIT_LIMIT)

    def window_manager_ready(self):
        result = self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return result.returncode == 0 and "window id" in result.stdout

    def visible_windows(self, pid):
        result = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid))
        return [int(w) for w in result.stdout.split()]

    def active_window(self):
        result = self.run("xdotool", "getactivewindow")
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    def window_state(self, window):
        return self.run("xprop", "-id", str(window), "_NET_WM_STATE").stdout

    def screenshot(self, window, path):
        result = self.run("import", "-window", str(window), str(path))
        if result.returncode != 0:
            raise AssertionError(f"screenshot failed: {result.stderr}")
        colours = self.run("identify", "-format", "%k", str(path)).stdout
        return int(colours)

    def close_window(self, window):
        result = self.run(X11_TOOL, "delete", str(window))
        if result.returncode != 0:
            raise AssertionError(f"close request failed: {result.stderr}")

    def map_marker(self):
        """Maps a window of the test's own and returns its id."""
        result = self.run(X11_TOOL, "map-marker")
        if result.returncode != 0:
            raise AssertionError(f"marker map failed: {result.stderr}")
        return int(result.stdout)

    def watch_maps(self, output):
        with open(output, "w") as stdout:
            watcher = subprocess.Popen([X11_TOOL, "watch-maps"], env=self.env, stdout=stdout,
                                       stderr=subprocess.DEVNULL)
        wait_until(lambda: "watching" in pathlib.Path(output).read_text(), START_LIMIT,
                   "the map watcher", describe=lambda: pathlib.Path(output).read_text())
        return watcher

    def stop(self):
        for child in (self.window_manager, self.server):
            if child is not None and child.poll() is None:
                stop_process(child.pid)
                child.wait()


class ShellRun:
    """One start of the program in a test's installation and folders."""

    def __init__(self, installation, folders, display, folder, name="run", config_dir=True,
                 arguments=None):
        self.folders = folders
        self.stdout = pathlib.Path(folder) / f"{name}.stdout"
        self.stderr = pathlib.Path(folder) / f"{name}.stderr"
        if arguments is None:
            arguments = [f"--config-dir={folders.config_dir}"] if config_dir else []
        # Without the option the record lies in the local application-data folder's logs.
        self.startup_record = (folders.startup_record if config_dir
                               else folders.data / IDENTIFIER / "logs" / "desktop-startup.json")
        env = folders.environment(display.name)
        env[PROGRAM_MARKER] = str(folders.home)
        with open(self.stdout, "w") as stdout, open(self.stderr, "w") as stderr:
            self.process = subprocess.Popen(
                [str(installation.program), *arguments],
                cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        self.pid = self.process.pid

    def record(self):
        return read_json(self.startup_record)

    def wait_for_phase(self, phase, limit=START_LIMIT):
        def reached():
            record = self.record()
            if record and record.get("phase") == phase:
                return record
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode} before "
                                     f"{phase}: {self.stderr.read_text()}")
            return None
        return wait_until(reached, limit, f'"{phase}" in desktop-startup.json',
                          describe=lambda: repr(self.record()))

    def wait_for_exit(self, limit=START_LIMIT):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {limit:.0f} s") from None

    def stop(self):
        if self.process.poll() is None:
            stop_process(self.pid)
        self.process.wait()


def processes_left(entry, excluded, what):
    """Ends whatever carries entry (bytes "NAME=value"), other than the excluded pids, that still
    runs FOLLOW_LIMIT seconds on; describes those ("" when there were none)."""
    def others():
        return [pid for pid in processes_with_environment(entry) if pid not in excluded]
    try:
        wait_until(lambda: not others(), FOLLOW_LIMIT, what,
                   describe=lambda: describe_processes(others()))
        return ""
    except AssertionError:
        left = others()
        described = describe_processes(left)
        for pid in left:
            stop_process(pid)
        return described


def outliving_processes(folders, expected_server):
    """What the program started, other than the research server it is expected to leave
    running, that still runs FOLLOW_LIMIT seconds after the program's end (ended now)."""
    return processes_left(folders.program_marker().encode(), {expected_server},
                          "the program's other processes to end")


def server_pid(folders):
    try:
        return int(folders.pid_file.read_text())
    except (OSError, ValueError):
        return None


class TestFolder:
    """The temporary folder of one test; kept when BELVORIN_E2E_KEEP is set."""

    def __init__(self, name):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix=f"belvorin-e2e-{name}-"))

    def remove(self):
        if os.environ.get("BELVORIN_E2E_KEEP"):
            print(f"kept {self.path}")
        else:
            shutil.rmtree(self.path, ignore_errors=True)
