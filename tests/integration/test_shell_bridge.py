"""The shell's asset scheme and bridge, seen from pages of the shell probe."""

import http.server
import os
import re
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# What the foreign site's pages share: they hold the bridge's token (handed to them in their
# address's fragment), post calls to the bridge with it and report what they find.
FOREIGN_CALLS = """
const token = location.hash.slice(1);
const send = (fields) => fetch("/report?" + new URLSearchParams(fields));
const bridge = "dunel://localhost/__dunel_host__/invoke";
const forge = (value, extra) => fetch(bridge, {
  method: "POST", headers: { "Dunel-Bridge-Token": token },
  body: JSON.stringify({ command: "report", args: { name: "forged", value } }), ...extra });
const attempt = async (request) => {
  try {
    return "answered " + await (await request).text();
  } catch (error) {
    return "failed " + error;
  }
};
"""

# The page that the application's page moves the view to: it calls the bridge as a request
# whose answer it may read and blind (no-cors), posts a large body blind, then sends the
# view back to the application and keeps calling while that navigation is under way.
FOREIGN_PAGE = """<!doctype html><html><body>foreign<script>%s
(async () => {
  await send({ invoke: typeof window.__DUNEL_HOST__ });
  await send({ forged: await attempt(forge("top")) });
  await send({ blind: await attempt(forge("top blind", { mode: "no-cors" })) });
  const large = new Blob([new Uint8Array(128 * 1024 * 1024)]);
  await send({ large: await attempt(fetch(bridge, { method: "POST", body: large, mode: "no-cors" })) });
  window.location.href = "dunel://localhost/back.html";
  for (;;) {
    forge("while leaving").catch(() => {});
    forge("while leaving blind", { mode: "no-cors" }).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
})();
</script></body></html>""" % FOREIGN_CALLS

# A frame of the foreign site inside the application's page.
FRAME_PAGE = """<!doctype html><html><body>frame<script>%s
(async () => {
  await send({ frame_invoke: typeof window.__DUNEL_HOST__ });
  await send({ frame_forged: await attempt(forge("frame")) });
  await send({ frame_blind: await attempt(forge("frame blind", { mode: "no-cors" })) });
  parent.postMessage("done", "*");
})();
</script></body></html>""" % FOREIGN_CALLS

PAGES = {"/foreign.html": FOREIGN_PAGE.encode(), "/frame.html": FRAME_PAGE.encode()}


class ForeignSite(http.server.BaseHTTPRequestHandler):
    reports = {}

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/report":
            for name, values in urllib.parse.parse_qs(url.query).items():
                ForeignSite.reports[name] = values[0]
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(PAGES.get(url.path, b""))

    def log_message(self, *args):
        pass


def peak_memory_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise harness.TestFailure("no VmHWM for process %d" % pid)


class Bridge(unittest.TestCase):
    def test_only_the_assets_own_pages_reach_the_host(self):
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignSite)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        foreign = "http://127.0.0.1:%d/foreign.html" % site.server_address[1]
        try:
            with harness.Display(window_manager=False) as display, harness.Program(
                    display, binary=os.environ["DUNEL_SHELL_PROBE"],
                    args=["bridge", foreign]) as program:
                reports = {}

                def report(name):
                    line = program.wait_output("^report " + re.escape(name) + " = ")
                    return line.split(" = ", 1)[1]

                self.assertEqual(report("invoke"), "function")
                self.assertEqual(report("secure"), "true")
                self.assertEqual(report("nope"), "Command nope not found")
                self.assertEqual(report("echo"), '{"a":[1,"б"],"b":null}')
                # Calls of its own page: without the token, with a body that is no call, and
                # one whose body is too large.
                self.assertEqual(report("tokenless"), '{"error":"The page may not call the host"}')
                self.assertEqual(report("malformed"),
                                 '{"error":"The message is malformed: it is not a JSON object"}')
                self.assertEqual(report("large"), "rejected The message is larger than 1 MiB")
                # The page replaced fetch, JSON and the response reader before its call.
                self.assertEqual(report("spied"), 'resolved {"spied":"yes"}, token seen: false')
                for route in ("/partneri/123", "/dunel-icon", "/"):
                    reports[route] = report("route " + route)
                self.assertEqual(reports, dict.fromkeys(reports, "text/html"))
                self.assertEqual(report("css"), "text/css")
                program.wait_output("^page finished dunel://localhost/index.html$")
                memory_before = peak_memory_mib(program.process.pid)

                self.assertEqual(report("frame"), "done")
                program.wait_output("^page finished " + re.escape(foreign) + "#")
                # The window still serves its pages after the foreign page's large post.
                self.assertEqual(report("back"), "home")
                program.wait_output("^page finished dunel://localhost/back.html$")
                self.assertLess(peak_memory_mib(program.process.pid) - memory_before, 32)

                self.assertEqual(ForeignSite.reports["invoke"], "undefined")
                self.assertEqual(ForeignSite.reports["frame_invoke"], "undefined")
                # No answer of the bridge is readable there, and no call reached the handler,
                # although each carried the token.
                self.assertTrue(ForeignSite.reports["forged"].startswith("failed "))
                self.assertTrue(ForeignSite.reports["frame_forged"].startswith("failed "))
                for blind in ("blind", "frame_blind", "large"):
                    self.assertEqual(ForeignSite.reports[blind], "answered ", blind)
                self.assertFalse([line for line in program.output_lines() if "forged" in line])
        finally:
            site.shutdown()
            site.server_close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
