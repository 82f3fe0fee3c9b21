"""The log files of the real program as a user meets them: a log that cannot be written
never stands in the program's way, a later start moves oversized logs aside before it
hands over, and without a known data folder the program runs without logs."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Dunel Accounting"
CLOSED_LINE = "  Dunel Accounting closed"
ROTATION_LIMIT = 5242880


def show_the_page_and_close(display, program):
    """Waits for the rendered page (its load is logged into "app.log"), closes the window
    as the user would and checks that the program ended normally."""
    window = display.wait_window(TITLE)
    shot = os.path.join(program.tmp, "window.png")
    harness.wait_until("a rendered page", lambda: display.colours(window, shot) > 1)
    display.close(window)
    return program.wait_exit()


def fill(path, size, byte=b"."):
    """Makes the file at `path` exactly `size` bytes long, keeping what it holds."""
    with open(path, "ab") as log:
        log.write(byte * (size - log.tell()))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class LoggingNeverFailsLoudly(unittest.TestCase):
    def test_when_app_log_is_a_folder(self):
        def block_the_app_log(program):
            os.makedirs(os.path.join(program.log_dir, "app.log"))

        with harness.Display() as display, \
                harness.Program(display, before_start=block_the_app_log) as program:
            self.assertEqual(show_the_page_and_close(display, program), 0)
            self.assertEqual(os.listdir(os.path.join(program.log_dir, "app.log")), [])
            log = program.read_log("launcher.log")
            self.assertIn("  Dunel Accounting starting, root = ", log)
            self.assertTrue(log.endswith(CLOSED_LINE + "\n"), log)
            self.assertNotIn("PANIC", log)
            self.assertNotIn("runtime error", program.stderr())

    def test_when_the_log_folder_is_read_only(self):
        # Its one log is read-only too, and too large: nothing can be written, created or
        # moved. Root writes there all the same, so it then runs without the capability
        # that lets it, as an ordinary user would.
        wrapper = ["setpriv", "--bounding-set=-dac_override", "--"] if os.geteuid() == 0 else []
        old_log = b"an earlier run\n"

        def make_the_folder_read_only(program):
            os.makedirs(program.log_dir)
            path = os.path.join(program.log_dir, "launcher.log")
            with open(path, "wb") as log:
                log.write(old_log)
            fill(path, ROTATION_LIMIT + 1)
            os.chmod(path, 0o444)
            os.chmod(program.log_dir, 0o555)

        with harness.Display() as display, \
                harness.Program(display, before_start=make_the_folder_read_only,
                                wrapper=wrapper) as program:
            try:
                self.assertEqual(show_the_page_and_close(display, program), 0)
                self.assertEqual(os.listdir(program.log_dir), ["launcher.log"])
                log = read_bytes(os.path.join(program.log_dir, "launcher.log"))
                self.assertEqual(len(log), ROTATION_LIMIT + 1)
                self.assertTrue(log.startswith(old_log))
                self.assertNotIn("runtime error", program.stderr())
            finally:
                os.chmod(program.log_dir, 0o755)


class SecondStart(unittest.TestCase):
    def test_moves_oversized_logs_aside_before_it_hands_over(self):
        with harness.Display() as display, harness.Program(display) as first:
            window = display.wait_window(TITLE)
            first.wait_log("launcher.log", "Dunel Accounting starting")
            first.wait_log("app.log", "page loaded: ")
            logs = first.log_dir
            fill(os.path.join(logs, "launcher.log"), ROTATION_LIMIT + 1)
            fill(os.path.join(logs, "app.log"), ROTATION_LIMIT + 2)
            fill(os.path.join(logs, "scanner.log"), ROTATION_LIMIT)
            before = {name: read_bytes(os.path.join(logs, name)) for name in os.listdir(logs)}

            second = subprocess.run([first.exe], cwd=first.root, env=first.env,
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=harness.WAIT_LIMIT)
            self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
            self.assertEqual(read_bytes(os.path.join(logs, "app.old.log")), before["app.log"])
            self.assertEqual(read_bytes(os.path.join(logs, "scanner.log")), before["scanner.log"])
            self.assertFalse(os.path.exists(os.path.join(logs, "scanner.old.log")))
            # The first instance may have logged its update check in the meantime.
            self.assertTrue(read_bytes(os.path.join(logs, "launcher.old.log")).startswith(
                before["launcher.log"]))

            display.close(window)
            self.assertEqual(first.wait_exit(), 0)
            self.assertTrue(first.read_log("launcher.log").endswith(CLOSED_LINE + "\n"))
            self.assertLess(os.path.getsize(os.path.join(logs, "launcher.log")), 4096)


class UnknownDataFolder(unittest.TestCase):
    def test_without_an_absolute_data_folder_the_program_runs_without_logs(self):
        # No ProgramData, and only relative stand-ins for it: nothing may land in the
        # program's working folder, which is its own folder.
        unknown = {"ProgramData": None, "XDG_DATA_HOME": "data", "HOME": "home"}
        with harness.Display() as display, harness.Program(display, env=unknown) as program:
            self.assertEqual(show_the_page_and_close(display, program), 0)
            written = [os.path.join(folder, name)
                       for folder, folders, files in os.walk(program.tmp)
                       for name in folders + files
                       if name == "DunelAccounting" or name.endswith(".log")]
            self.assertEqual(written, [])
            self.assertNotIn("runtime error", program.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
