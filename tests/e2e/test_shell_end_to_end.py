"""The built program under a private X display with the real web view and the sample
installation: reveal, loading time-out, a failed start, reuse of a running server, close."""

import sys
import unittest

import process_guard
from shell_harness import (EXIT_LIMIT, IDENTIFIER, PID_FILE, START_LIMIT, Display, Installation,
                           ShellRun, TestFolder, UserFolders, is_research_server,
                           outliving_processes, process_alive, process_environment,
                           processes_left, processes_with_environment, read_json, server_pid,
                           stop_process, wait_until)

LOADING_TIMEOUT_RECORD = b'{"phase":"loading-timeout","windowInitiallyVisible":false}'
LOADING_ERROR_MESSAGE = "Belvorin could not finish loading. Reload to try again."


# Cases that watch client windows being mapped run without a window manager, which would map
# its own frames instead; the others run under openbox, for real focus and maximize.
WITHOUT_WINDOW_MANAGER = {"test_a_server_that_exits_at_once_ends_the_start_with_status_101"}


class ShellEndToEnd(unittest.TestCase):
    def setUp(self):
        self.addCleanup(self.fail_on_processes_left)  # the last cleanup: after all the others
        self.folder = TestFolder(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.folder.remove)
        self.folders = UserFolders(self.folder.path)
        self.display = Display(self.folder.path, self.folders.environment(""),
                               self._testMethodName not in WITHOUT_WINDOW_MANAGER)
        self.addCleanup(self.display.stop)  # cleanups run last added first: after the runs
        self.addCleanup(self.stop_caused_processes)
        self.runs = []

    def install(self, **changes):
        return Installation(self.folder.path / "install", **changes)

    def start(self, installation, name="run", config_dir=True, arguments=None):
        run = ShellRun(installation, self.folders, self.display, self.folder.path, name,
                       config_dir, arguments)
        self.runs.append(run)
        return run

    def stop_caused_processes(self):
        """Ends the program's runs; fails the test when anything the program started other than
        the research server it recorded outlives it. That server is stopped by its pid."""
        for run in self.runs:
            run.stop()
        pid = server_pid(self.folders)
        expected = pid if pid and is_research_server(pid) else None
        left = outliving_processes(self.folders, expected)
        if expected:
            stop_process(expected)
        # Anything else the test caused carries its HOME.
        for other in processes_with_environment(self.folders.marker()):
            if other not in (self.display.server.pid, getattr(self.display.window_manager,
                                                              "pid", None)):
                stop_process(other)
        if left:
            self.fail(f"processes of the program outlived it: {left}")

    def fail_on_processes_left(self):
        """Fails the test when a process it started outlives its cleanups (they end all they
        started or caused); ends it."""
        left = processes_left(process_guard.entry(), {process_guard.watchdog_pid()},
                              "the test's processes to end")
        if left:
            self.fail(f"processes of the test outlived it: {left}")

    def server_processes(self):
        return [pid for pid in processes_with_environment(self.folders.marker())
                if is_research_server(pid)]

    def wait_for_window(self, run):
        windows = wait_until(lambda: self.display.visible_windows(run.pid), START_LIMIT,
                             "the main window to be mapped",
                             describe=lambda: f"program running: {run.process.poll() is None}")
        self.assertEqual(len(windows), 1, f"mapped windows: {windows}")
        return windows[0]

    def wait_for_focus(self, window):
        wait_until(lambda: self.display.active_window() == window, START_LIMIT,
                   f"window {window} to become the active window",
                   describe=lambda: f"active window {self.display.active_window()}")

    def assert_shown_ready(self, record):
        self.assertEqual(record["page"], "/index.html")
        self.assertEqual(record["state"], "ready")
        self.assertEqual(record["appearance"], "light")
        self.assertIs(record["showSucceeded"], True)
        self.assertIs(record["visibleBeforeReady"], False)
        self.assertIs(record["windowInitiallyVisible"], False)
        self.assertIsInstance(record["millisecondsUntilReveal"], int)

    def test_reveals_the_window_when_the_start_page_is_ready(self):
        run = self.start(self.install())
        self.assert_shown_ready(run.wait_for_phase("shown-ready"))
        window = self.wait_for_window(run)
        self.wait_for_focus(window)
        state = wait_until(lambda: ("MAXIMIZED_HORZ" in (s := self.display.window_state(window))
                                    and "MAXIMIZED_VERT" in s) and s,
                           START_LIMIT, "the window to be maximized",
                           describe=lambda: self.display.window_state(window))
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        # The first paint may follow the reveal by a frame or two: wait for a drawn window.
        shot = self.folder.path / "revealed.png"
        wait_until(lambda: self.display.screenshot(window, shot) > 16, START_LIMIT,
                   "a screenshot of the revealed window that is not blank",
                   describe=lambda: f"{self.display.screenshot(window, shot)} colours")
        pid = server_pid(self.folders)
        self.assertTrue(pid and process_alive(pid), "the research server is not running")
        self.assertEqual(self.server_processes(), [pid])
        self.assertIsNone(run.process.poll())

    def test_an_empty_config_dir_with_a_workspace_option_reveals_the_window(self):
        # An empty "--config-dir=" names the current folder (the test's): the remembered file,
        # the logs and the web view's data land there.
        workspace = self.folder.path / "chosen"
        self.folders.place(self.folder.path, workspace)
        run = self.start(self.install(), arguments=["--config-dir=", f"--workspace={workspace}"])
        self.assert_shown_ready(run.wait_for_phase("shown-ready"))
        self.wait_for_window(run)
        self.assertEqual((self.folder.path / "workspace-path.txt").read_text("utf-8"),
                         str(workspace))
        self.assertTrue((workspace / "index.html").is_file())
        self.assertTrue((self.folder.path / "webview").is_dir())

    def test_a_start_without_a_config_folder_uses_the_default_places(self):
        # Documents elsewhere than ~/Documents, so only user-dirs.dirs can lead there.
        documents = self.folders.home / "Papers"
        documents.mkdir()
        (self.folders.config / "user-dirs.dirs").write_text('XDG_DOCUMENTS_DIR="$HOME/Papers"\n')
        workspace = documents / "Belvorin" / ".workstation"
        self.folders.pid_file = workspace / PID_FILE  # the server the cleanup expects and stops
        run = self.start(self.install(), config_dir=False)
        self.assertEqual(run.startup_record,
                         self.folders.data / IDENTIFIER / "logs" / "desktop-startup.json")
        self.assert_shown_ready(run.wait_for_phase("shown-ready"))
        window = self.wait_for_window(run)
        self.wait_for_focus(window)
        self.assertTrue((workspace / "release-manifest.json").is_file(), "no synced workspace")
        self.assertTrue((workspace / "desktop-backend.log").is_file())
        pid = wait_until(lambda: read_json(workspace / PID_FILE), START_LIMIT,
                         "the research server's pid file")
        self.assertTrue(process_alive(pid))
        self.assertIn(f"MIRELTON_WORKSPACE={workspace}".encode(), process_environment(pid))
        self.assertFalse((self.folders.data / IDENTIFIER / "workspace-path.txt").exists(),
                         "a start without an override remembered a workspace")
        self.assertFalse(self.folders.config_dir.exists())
        self.assertFalse((self.folders.home / "Documents" / "Belvorin").exists())
        self.assertIsNone(run.process.poll())

    def test_shows_the_loading_error_when_the_page_never_reports_ready(self):
        installation = self.install(replace={"index.html": "never_ready_index.html",
                                             "research_server.py": "state_recording_server.py"},
                                    rename={"research_server.py": "sample_research_server.py"})
        run = self.start(installation)
        run.wait_for_phase("hidden-until-ready")
        self.assertEqual(self.display.visible_windows(run.pid), [],
                         "the window was visible before the page was ready")
        run.wait_for_phase("loading-timeout", limit=30.0 + START_LIMIT)
        self.assertEqual(self.folders.startup_record.read_bytes(), LOADING_TIMEOUT_RECORD)
        self.wait_for_window(run)
        page_state = wait_until(lambda: read_json(self.folders.workspace / "page-state.json"),
                                START_LIMIT, "the page to report its state")
        self.assertEqual(page_state["startup"], "error")
        self.assertEqual(page_state["accessState"], "error")
        self.assertEqual(page_state["message"], LOADING_ERROR_MESSAGE)
        self.assertIs(page_state["retryHidden"], False)
        self.assertIsNone(run.process.poll())

    def test_a_server_that_exits_at_once_ends_the_start_with_status_101(self):
        maps = self.folder.path / "maps.txt"
        watcher = self.display.watch_maps(maps)
        self.addCleanup(lambda: (stop_process(watcher.pid), watcher.wait()))
        run = self.start(self.install(replace={"research_server.py": "exiting_server.py"}))
        self.assertEqual(run.wait_for_exit(), 101)
        self.assertIn("Backend exited (exit code: 3); see ", run.stderr.read_text())
        self.assertFalse(self.folders.startup_record.exists())
        self.assertIn("exiting at once", self.folders.backend_log.read_text())
        # The watcher reports maps in order: once it has seen a marker mapped after the
        # program's end, it has reported every map the program made.
        marker = self.display.map_marker()
        wait_until(lambda: f"map {marker} " in maps.read_text(), START_LIMIT, "the marker map",
                   describe=maps.read_text)
        mapped = [line for line in maps.read_text().splitlines() if line.startswith("map ")]
        self.assertEqual(len(mapped), 1, f"a window of the program was mapped: {mapped}")

    def test_a_second_start_reuses_the_running_server(self):
        installation = self.install()
        first = self.start(installation, "first")
        first.wait_for_phase("shown-ready")
        pid = server_pid(self.folders)
        self.assertTrue(pid and process_alive(pid))
        first.stop()
        log_before = self.folders.backend_log.read_bytes()
        self.folders.startup_record.unlink()

        second = self.start(installation, "second")
        self.assert_shown_ready(second.wait_for_phase("shown-ready"))
        self.assertEqual(server_pid(self.folders), pid)
        self.assertEqual(self.server_processes(), [pid], "a second server was started")
        self.assertEqual(self.folders.backend_log.read_bytes(), log_before)
        self.assertTrue(process_alive(pid))

    def test_closing_the_window_ends_the_program_and_leaves_the_server_running(self):
        run = self.start(self.install())
        run.wait_for_phase("shown-ready")
        window = self.wait_for_window(run)
        pid = server_pid(self.folders)
        self.display.close_window(window)
        self.assertEqual(run.wait_for_exit(EXIT_LIMIT), 0)
        self.assertTrue(process_alive(pid), "closing the window stopped the research server")
        stop_process(pid)
        self.assertFalse(process_alive(pid))


if __name__ == "__main__":
    process_guard.install()
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
