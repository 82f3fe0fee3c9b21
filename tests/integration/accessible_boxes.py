"""Reads the program's message boxes as assistive technology does, over AT-SPI.

    with accessible_boxes.Bus() as bus:                     # a private D-Bus session
        with harness.Program(display, env=bus.env()) as program:
            texts = accessible_boxes.wait_box_text(bus, "Warning")   # the box's labels

The program joins the accessibility bus of that session (NO_AT_BRIDGE=0); its boxes are
found by their role "alert" and their accessible name ("Warning", "Information", ...).
"""

import json
import os
import subprocess
import sys

import harness

# Runs under the same python3 (with its gi bindings) on the private session.
LIST_ALERTS = r"""
import json
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def labels(node):
    found = [node.get_name()] if node.get_role_name() == "label" else []
    for index in range(node.get_child_count()):
        found += labels(node.get_child_at_index(index))
    return found

alerts = []
desktop = Atspi.get_desktop(0)
for app_index in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(app_index)
    for index in range(app.get_child_count()):
        window = app.get_child_at_index(index)
        if window.get_role_name() == "alert":
            alerts.append({"name": window.get_name(), "labels": labels(window)})
print(json.dumps(alerts))
"""


class Bus:
    def __enter__(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.__exit__(None, None, None)
            raise harness.TestFailure("dbus-daemon did not start")
        return self

    def __exit__(self, *exception):
        # With its process group: the accessibility bus and registry that it started.
        harness.end_process(self.daemon, group=True)

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "0"}

    def query(self, script):
        """What `script`, run on this session, prints as JSON; None when it fails."""
        result = subprocess.run([sys.executable, "-c", script], capture_output=True,
                                text=True, timeout=30, env=dict(os.environ, **self.env()))
        return json.loads(result.stdout) if result.returncode == 0 else None

    def alerts(self):
        """Every open box of the programs on this session: [{"name", "labels"}]."""
        return self.query(LIST_ALERTS) or []


def wait_box_text(bus, name, limit=harness.WAIT_LIMIT):
    """The text of the open box called `name` (its non-empty labels joined by a line feed)."""
    def text():
        for alert in bus.alerts():
            if alert["name"] == name:
                return "\n".join(label for label in alert["labels"] if label)
        return None
    return harness.wait_until("a box called " + name, text, limit)
