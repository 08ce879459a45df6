"""The built program under a private X display with the real web view and the sample
installation: reveal, loading time-out, a failed start, reuse of a running server, close."""

import sys
import unittest

from shell_harness import (EXIT_LIMIT, START_LIMIT, Display, Installation, ShellRun, TestFolder,
                           UserFolders, is_research_server, process_alive,
                           processes_with_environment, read_json, server_pid, stop_process,
                           wait_until)

LOADING_TIMEOUT_RECORD = b'{"phase":"loading-timeout","windowInitiallyVisible":false}'
LOADING_ERROR_MESSAGE = "Belvorin could not finish loading. Reload to try again."


# Cases that watch client windows being mapped run without a window manager, which would map
# its own frames instead; the others run under openbox, for real focus and maximize.
WITHOUT_WINDOW_MANAGER = {"test_a_server_that_exits_at_once_ends_the_start_with_status_101"}


class ShellEndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = TestFolder(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.folder.remove)
        self.folders = UserFolders(self.folder.path)
        self.addCleanup(self.stop_caused_processes)
        self.display = Display(self.folder.path, self.folders.environment(""),
                               self._testMethodName not in WITHOUT_WINDOW_MANAGER)
        self.addCleanup(self.display.stop)
        self.runs = []

    def install(self, **changes):
        return Installation(self.folder.path / "install", **changes)

    def start(self, installation, name="run", arguments=None):
        run = ShellRun(installation, self.folders, self.display, self.folder.path, name,
                       arguments)
        self.runs.append(run)
        return run

    def stop_caused_processes(self):
        for run in self.runs:
            run.stop()
        pid = server_pid(self.folders)
        if pid and is_research_server(pid):
            stop_process(pid)
        # Anything else the test caused (a second server, a web view helper) carries its HOME.
        for pid in processes_with_environment(self.folders.marker()):
            stop_process(pid)

    def server_processes(self):
        return [pid for pid in processes_with_environment(self.folders.marker())
                if is_research_server(pid)]

    def wait_for_window(self, run):
        windows = wait_until(lambda: self.display.visible_windows(run.pid), START_LIMIT,
                             "the main window to be mapped")
        self.assertEqual(len(windows), 1, f"mapped windows: {windows}")
        return windows[0]

    def wait_for_focus(self, window):
        wait_until(lambda: self.display.active_window() == window, START_LIMIT,
                   f"window {window} to become the active window")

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
                           START_LIMIT, "the window to be maximized")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        # The first paint may follow the reveal by a frame or two: wait for a drawn window.
        shot = self.folder.path / "revealed.png"
        wait_until(lambda: self.display.screenshot(window, shot) > 16, START_LIMIT,
                   "a screenshot of the revealed window that is not blank")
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
        wait_until(lambda: f"map {marker} " in maps.read_text(), START_LIMIT, "the marker map")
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
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
