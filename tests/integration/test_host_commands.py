"""The host commands and the page-load line, called by a test page of the real program.

The program under test is built with command_page/ as its web application: once a key is
pressed the page calls every command through window.__DUNEL_HOST__.invoke and reports
each answer or rejection through "app_log" at the level "report", then reloads itself.
"""

import hashlib
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessible_boxes  # noqa: E402
import harness  # noqa: E402

TITLE = "Dunel Accounting"
PROGRAM = os.environ["DUNEL_COMMAND_PAGE_PROGRAM"]
PAGE_LOADED = "  [info] page loaded: dunel://localhost/index.html (v1.4.2)\n"
REPORT = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \[report\] (.+?) (\{.*\})$", re.M)


def reports(program):
    return {name: json.loads(value) for name, value in REPORT.findall(program.read_log("app.log"))}


def wait_report(program, name):
    return harness.wait_until("the report " + name, lambda: reports(program).get(name))


def wait_new_window(display, known):
    return harness.wait_until("a new box", lambda: [
        window for window in display.find_windows(TITLE) if window not in known])[0]


class HostCommands(unittest.TestCase):
    def test_the_page_reaches_each_command_through_the_bridge(self):
        with accessible_boxes.Bus() as bus, harness.Display() as display, \
                harness.Program(display, binary=PROGRAM, env=bus.env()) as program:
            main = display.wait_window(TITLE)
            wait_report(program, "ready")
            harness.wait_until("the page-load line",
                               lambda: program.read_log("app.log").count(PAGE_LOADED) == 1)
            display.key(main, "space")

            second = wait_report(program, "install_update second")
            answers = reports(program)
            self.assertEqual(answers["app_version"], {"value": "1.4.2"})
            with open(os.path.join(program.local_app_data, "Dunel", "scanner", "agent.key")) as f:
                key = f.read().strip()
            self.assertEqual(answers["scanner_key"],
                             {"sha256": hashlib.sha256(key.encode()).hexdigest()})
            self.assertEqual(answers["app_log"], {"value": None})
            self.assertEqual(answers["app_log extra keys"], {"value": None})
            missing = answers["app_log without message"]["error"]
            for part in ("`message`", "`app_log`", "missing required key"):
                self.assertIn(part, missing)
            numeric = answers["app_log numeric level"]["error"]
            for part in ("`level`", "`app_log`", "type must be string"):
                self.assertIn(part, numeric)
            self.assertEqual(answers["App_Log"], {"error": "Command App_Log not found"})
            self.assertEqual(answers["no_such_command"],
                             {"error": "Command no_such_command not found"})
            # The two calls were made at once: whichever the host took first is accepted.
            self.assertCountEqual([answers["install_update first"], second],
                                  [{"value": None}, {"error": "Новата верзија веќе се симнува."}])

            app_log = program.read_log("app.log")
            self.assertIn("  [Warn] a\n    b\n", app_log)
            self.assertIn("  [info] extra\n", app_log)
            self.assertNotIn("must not appear", app_log)
            for log in ("app.log", "launcher.log"):
                self.assertNotIn(key, program.read_log(log))

            # The first check finds no release list on this machine and says so in a box;
            # the flag holds off every request until that box is closed.
            box = wait_new_window(display, [main])
            self.assertTrue(accessible_boxes.wait_box_text(bus, "Warning").startswith(
                "Листата на верзии не е достапна:\nhttps://127.0.0.1:"))
            program.wait_log("launcher.log", "release list failed: https://127.0.0.1:")
            display.key(box, "Return")
            self.assertEqual(wait_report(program, "install_update after the check"),
                             {"value": None, "refused_before": True})
            display.key(wait_new_window(display, [main, box]), "Return")

            wait_report(program, "reloaded")
            harness.wait_until("the reload's page-load line",
                               lambda: program.read_log("app.log").count(PAGE_LOADED) == 2)
            display.close(main)
            self.assertEqual(program.wait_exit(), 0)
            self.assertEqual(program.read_log("app.log").count("page loaded: "), 2)
            self.assertEqual(program.read_log("launcher.log").count("release list failed: "), 2)
            self.assertEqual(program.stderr().count("runtime error"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
