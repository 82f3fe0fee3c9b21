"""The shell's asset scheme and bridge, seen from pages of the shell probe."""

import http.server
import os
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Served from 127.0.0.1: tells what it finds of the host and posts a call to the bridge's
# address itself, once as a request whose answer it may read and once blind (no-cors).
FOREIGN_PAGE = b"""<!doctype html><html><body>foreign<script>
const send = (fields) => fetch("/report?" + new URLSearchParams(fields));
const bridge = "dunel://localhost/__dunel_host__/invoke";
const body = JSON.stringify({ command: "report", args: { name: "forged", value: "in" } });
(async () => {
  await send({ invoke: typeof window.__DUNEL_HOST__ });
  let forged;
  try {
    forged = "answered " + await (await fetch(bridge, { method: "POST", body })).text();
  } catch (error) {
    forged = "failed " + error;
  }
  await send({ forged });
  let blind;
  try {
    await fetch(bridge, { method: "POST", body, mode: "no-cors" });
    blind = "sent";
  } catch (error) {
    blind = "failed " + error;
  }
  await send({ blind });
})();
</script></body></html>"""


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
        self.wfile.write(FOREIGN_PAGE if url.path == "/foreign.html" else b"")

    def log_message(self, *args):
        pass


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
                    line = program.wait_output("^report " + name + " = ")
                    return line.split(" = ", 1)[1]

                self.assertEqual(report("invoke"), "function")
                self.assertEqual(report("secure"), "true")
                self.assertEqual(report("nope"), "Command nope not found")
                self.assertEqual(report("echo"), '{"a":[1,"б"],"b":null}')
                # A call of its own page without the bridge's token.
                self.assertEqual(report("tokenless"), '{"error":"the page may not call the host"}')
                for route in ("/partneri/123", "/dunel-icon", "/"):
                    reports[route] = report("route " + route)
                self.assertEqual(reports, dict.fromkeys(reports, "text/html"))
                self.assertEqual(report("css"), "text/css")
                program.wait_output("^page finished dunel://localhost/index.html$")

                program.wait_output("^page finished " + foreign + "$")
                harness.wait_until("the foreign page's reports",
                                   lambda: "blind" in ForeignSite.reports)
                self.assertEqual(ForeignSite.reports["invoke"], "undefined")
                # No answer of the bridge is readable there, and neither call reached the
                # handler: the page lacks the token and the view shows a foreign address.
                self.assertTrue(ForeignSite.reports["forged"].startswith("failed "))
                self.assertEqual(ForeignSite.reports["blind"], "sent")
                self.assertFalse([line for line in program.output_lines() if "forged" in line])
        finally:
            site.shutdown()
            site.server_close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
