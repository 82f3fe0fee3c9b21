"""The embedded web application in the real program, as assistive technology reads it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessible_boxes  # noqa: E402
import accessible_page  # noqa: E402
import harness  # noqa: E402


class Frontend(unittest.TestCase):
    def test_its_module_script_and_style_sheet_run_under_the_asset_scheme(self):
        # The boot page loads both with crossorigin. The main script mounts the start screen
        # and writes the version that the host answers; the style sheet gives it its colour
        # (#5b6b80), which no other rule of the page sets.
        with accessible_boxes.Bus() as bus, harness.Display() as display, \
                harness.Program(display, env=bus.env()) as program:
            window = display.wait_window("Dunel Accounting")
            style = accessible_page.wait_text_style(bus, "v1.4.2")
            self.assertEqual(style["fg-color"], "91,107,128")
            display.close(window)
            self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
