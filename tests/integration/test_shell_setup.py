"""A setup hook that fails is fatal on the UI thread: the program ends with 101."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class FailedSetup(unittest.TestCase):
    def test_ends_the_program_with_101_after_the_panic_hook(self):
        with harness.Display(window_manager=False) as display, harness.Program(
                display, binary=os.environ["DUNEL_SHELL_PROBE"],
                args=["setup-fails", "no web view"]) as program:
            self.assertEqual(program.wait_exit(), 101)
            lines = program.output_lines()
            panic = [index for index, line in enumerate(lines) if line.startswith("PANIC ")]
            self.assertEqual(len(panic), 1, lines)
            self.assertRegex(lines[panic[0]], r"^PANIC panicked at .*runtime\.cpp:\d+:\d+:$")
            self.assertEqual(lines[panic[0] + 1],
                             "Failed to setup app: error encountered during setup hook: "
                             "no web view")
            self.assertNotIn("run event ready", lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
