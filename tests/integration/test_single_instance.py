"""One running instance per session: later starts hand over and end; closing ends the
services the instance started."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Dunel Accounting"
CLOSED_LINE = "  Dunel Accounting closed"


def install_scanner(program):
    folder = os.path.join(program.root, "services", "scanner")
    os.makedirs(folder)
    shutil.copy2(os.environ["DUNEL_FAKE_SCANNER"], os.path.join(folder, "ScannerService.exe"))


def start_again(first, args=()):
    """Starts the first instance's program once more, as the same user in the same
    session and folders; the ended process."""
    return subprocess.run([first.exe] + list(args), cwd=first.root, env=first.env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=harness.WAIT_LIMIT)


def log_files(program):
    """Every file of the log folder with its content."""
    return {name: program.read_log(name) for name in sorted(os.listdir(program.log_dir))}


def top_level_windows(display):
    return display.x("wmctrl", "-l")


def listening_as(name):
    """Whether a socket of the local namespace listens on `name`."""
    with open("/proc/net/unix") as sockets:
        return any(line.rstrip().endswith("@" + name) for line in sockets)


def active_window(display):
    return display.x("xdotool", "getactivewindow", check=False).strip()


class SecondStart(unittest.TestCase):
    def assert_handed_over(self, ended):
        self.assertEqual(ended.returncode, 0)
        self.assertEqual(ended.stdout + ended.stderr, b"")

    def test_brings_the_minimized_window_back_and_changes_nothing_else(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=install_scanner) as first:
            window = display.wait_window(TITLE)
            first.wait_log("launcher.log", "scanner started (pid ")
            first.wait_log("app.log", "page loaded: ")
            a_file = os.path.join(first.tmp, "invoice.pdf")
            open(a_file, "w").close()

            for args in ([], [a_file]):
                display.x("xdotool", "windowminimize", str(window))
                harness.wait_until("the minimized window",
                                   lambda: "HIDDEN" in display.window_state(window))
                logs, windows = log_files(first), top_level_windows(display)

                self.assert_handed_over(start_again(first, args))
                harness.wait_until("the restored window",
                                   lambda: "HIDDEN" not in display.window_state(window))
                harness.wait_until("the focused window",
                                   lambda: active_window(display) == str(window))
                self.assertLessEqual({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
                                     display.window_state(window))
                self.assertEqual(top_level_windows(display), windows, args)
                self.assertEqual(log_files(first), logs, args)
            display.close(window)
            self.assertEqual(first.wait_exit(), 0)

    def test_a_start_while_the_first_makes_its_window_shows_nothing_more(self):
        # The later start hands over as soon as the first listens, which it does before
        # its window exists; on a slow start the window comes only after the hand-over.
        name = "%s-sim-%d-" % (os.environ["DUNEL_APP_IDENTIFIER"], os.geteuid())
        with harness.Display() as display, harness.Program(display) as first:
            harness.wait_until("the first instance to listen",
                               lambda: listening_as(name + display.name))
            self.assert_handed_over(start_again(first))
            display.wait_window(TITLE)
            log = first.wait_log("launcher.log", "Dunel Accounting starting")
            self.assertEqual(log.count("Dunel Accounting starting"), 1, log)
            self.assertNotIn("PANIC", log)
            self.assertEqual(len(top_level_windows(display).splitlines()), 1)


class Closing(unittest.TestCase):
    def test_ends_the_service_it_started_without_a_restart(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=install_scanner) as program:
            window = display.wait_window(TITLE)
            log = program.wait_log("launcher.log", "scanner started (pid ")
            service = int(re.search(r"scanner started \(pid (\d+)\)", log).group(1))
            try:
                self.assertTrue(harness.process_runs(service))
                display.close(window)
                self.assertEqual(program.wait_exit(), 0)
                harness.wait_until("the service to end",
                                   lambda: not harness.process_runs(service))
            finally:
                if harness.process_runs(service):
                    os.kill(service, signal.SIGKILL)
            lines = program.read_log("launcher.log").splitlines()
            self.assertTrue(lines[-1].endswith(CLOSED_LINE), lines)
            self.assertEqual(sum("scanner started" in line for line in lines), 1, lines)
            self.assertFalse(any("scanner exited" in line for line in lines), lines)

    def test_before_the_services_are_set_up_still_writes_the_line(self):
        # With "launcher.log" a named pipe, every line waits for a reader: the launcher
        # thread stops at its start-up line, before it sets up the services' job.
        def pipe_the_launcher_log(program):
            os.makedirs(program.log_dir)
            os.mkfifo(os.path.join(program.log_dir, "launcher.log"))

        with harness.Display() as display, \
                harness.Program(display, before_start=pipe_the_launcher_log) as program:
            display.close(display.wait_window(TITLE))
            lines = read_pipe_until_exit(program, os.path.join(program.log_dir, "launcher.log"))
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn(CLOSED_LINE + "\n", lines)


def read_pipe_until_exit(program, path):
    """Everything written into the named pipe at `path` until the program has ended."""
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    received = b""
    give_up = time.monotonic() + harness.WAIT_LIMIT
    try:
        while time.monotonic() < give_up:
            ended = program.process.poll() is not None
            try:
                chunk = os.read(reader, 4096)
            except BlockingIOError:
                chunk = b""
            received += chunk
            if ended and not chunk:
                break
            if not chunk:
                time.sleep(harness.POLL)
    finally:
        os.close(reader)
    return received.decode("utf-8", "replace")


if __name__ == "__main__":
    unittest.main(verbosity=2)
