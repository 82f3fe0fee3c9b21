"""The real program's start-up as a user sees it: its window, its log and its failures."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Dunel Accounting"


class MainWindow(unittest.TestCase):
    def test_opens_maximized_on_the_boot_page_and_keeps_its_sizes(self):
        with harness.Display() as display, harness.Program(display) as program:
            window = display.wait_window(TITLE)
            harness.wait_until("the maximized state", lambda: {
                "MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= display.window_state(window))
            shot = os.path.join(program.tmp, "window.png")
            harness.wait_until("a rendered page", lambda: display.colours(window, shot) > 1)
            log = program.wait_log("launcher.log", "Dunel Accounting starting, root = ")
            self.assertIn("  Dunel Accounting starting, root = " + program.root + "\n", log)

            display.restore(window)
            display.wait_geometry(window, (1280, 800))
            display.resize(window, 600, 400)
            display.wait_geometry(window, (1024, 640))
            self.assertEqual(display.find_windows(TITLE), [window])

            display.close(window)
            self.assertEqual(program.wait_exit(), 0)
            self.assertEqual(program.stderr().count("runtime error"), 0)

    def test_without_a_display_it_ends_with_101_and_logs_the_build_error(self):
        with harness.Program(None) as program:
            self.assertEqual(program.wait_exit(), 101)
            log = program.read_log("launcher.log")
            lines = log.splitlines()
            self.assertEqual(len(lines), 2, log)
            self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  PANIC: panicked at "
                                       r".*host_main\.cpp:\d+:\d+:$")
            self.assertEqual(lines[1], "error while building Dunel Accounting: "
                                       "cannot open display: ")

    def test_a_file_in_the_way_of_the_log_folder_leaves_logging_off(self):
        def block_logs(program):
            os.makedirs(program.data_dir)
            with open(program.log_dir, "w") as blocker:
                blocker.write("in the way")

        with harness.Display() as display, \
                harness.Program(display, before_start=block_logs) as program:
            window = display.wait_window(TITLE)
            display.close(window)
            self.assertEqual(program.wait_exit(), 0)
            with open(program.log_dir) as blocker:
                self.assertEqual(blocker.read(), "in the way")
            self.assertEqual(os.listdir(program.data_dir), ["logs"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
