"""The automatic update check of the real program against a local release list.

The program under test lists its releases at https://127.0.0.1:<DUNEL_TEST_RELEASES_PORT>,
and trusts the test root CA in DUNEL_TEST_PKI, with which the test server serves.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessible_boxes  # noqa: E402
import harness  # noqa: E402

TITLE = "Dunel Accounting"
PROGRAM = os.environ["DUNEL_COMMAND_PAGE_PROGRAM"]
RELEASES = "/api/public/accounting/releases"
INSTALLER = "/DunelAccounting-Setup-1.5.0.exe"
QUESTION = ("Достапна е нова верзија на Dunel Accounting (1.5.0).\n"
            "Вашата верзија: 1.4.2\n"
            "\n"
            "Да се ажурира сега?\n"
            "Програмата ќе се затвори и повторно ќе се отвори.\n"
            "Зачувајте ги отворените документи пред да продолжите.")


class ReleaseServer:
    """tests/support/https_test_server.py on the port built into the program."""

    def __init__(self, releases):
        self.releases = releases

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="dunel-releases-", dir=os.getcwd())
        for name in ("ca.pem", "ca.key", "server.pem", "server.key"):
            shutil.copy(os.path.join(os.environ["DUNEL_TEST_PKI"], name), self.dir)
        with open(os.path.join(self.dir, "releases.json"), "w") as body:
            json.dump(self.releases, body)
        with open(os.path.join(self.dir, "routes.json"), "w") as routes:
            json.dump({RELEASES: {"body_file": "releases.json"}}, routes)
        self.process = subprocess.Popen(
            [sys.executable, os.environ["DUNEL_HTTPS_TEST_SERVER"], "--dir", self.dir,
             "--port", os.environ["DUNEL_TEST_RELEASES_PORT"]],
            stdout=subprocess.PIPE, text=True)
        if not self.process.stdout.readline().startswith("PORT "):
            self.__exit__(None, None, None)
            raise harness.TestFailure("the release server did not start")
        return self

    def __exit__(self, *exception):
        harness.end_process(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)

    def requested_paths(self):
        path = os.path.join(self.dir, "requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as requests:
            return [json.loads(line)["path"] for line in requests]


class UpdateQuestion(unittest.TestCase):
    def test_a_newer_release_is_asked_about_and_no_downloads_nothing(self):
        listed = [{"version": "1.5.0", "download_url": "https://127.0.0.1:%s%s" % (
            os.environ["DUNEL_TEST_RELEASES_PORT"], INSTALLER)}]
        with ReleaseServer(listed) as server, accessible_boxes.Bus() as bus, \
                harness.Display() as display, \
                harness.Program(display, binary=PROGRAM, env=bus.env()) as program:
            main = display.wait_window(TITLE)
            self.assertEqual(accessible_boxes.wait_box_text(bus, "Information", limit=60),
                             QUESTION)
            log = program.read_log("launcher.log")
            self.assertIn("  update available: 1.4.2 -> 1.5.0\n", log)
            self.assertEqual(server.requested_paths(), [RELEASES])

            box = [window for window in display.find_windows(TITLE) if window != main][0]
            display.key(box, "alt+n")
            harness.wait_until("the box to close", lambda: display.find_windows(TITLE) == [main])
            time.sleep(1)  # room for a download that must not come
            self.assertEqual(server.requested_paths(), [RELEASES])
            self.assertEqual(os.listdir(os.path.join(program.tmp, "tmp")), [])
            self.assertEqual(program.read_log("launcher.log").count("update "), 1)

            display.close(main)
            self.assertEqual(program.wait_exit(), 0)
            self.assertEqual(program.stderr().count("runtime error"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
