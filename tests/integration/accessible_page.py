"""Reads the texts of the program's page as assistive technology does, over AT-SPI.

    with accessible_boxes.Bus() as bus:                     # a private D-Bus session
        with harness.Program(display, env=bus.env()) as program:
            style = accessible_page.wait_text_style(bus, "v1.4.2")  # {"fg-color": ...}

The browser view reports every text of its page with the attributes that the page's style
gives it: "fg-color" as "red,green,blue", "size", "weight", "family-name" and more.
"""

import harness

# Runs under the same python3 (with its gi bindings) on the private session.
LIST_TEXTS = r"""
import json
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def texts(node):
    found = []
    if "Text" in node.get_interfaces():
        text = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        attributes = Atspi.Text.get_attribute_run(node, 0, True)
        found.append({"text": text, "attributes": dict(attributes[0]) if attributes else {}})
    for index in range(node.get_child_count()):
        found += texts(node.get_child_at_index(index))
    return found

desktop = Atspi.get_desktop(0)
print(json.dumps(texts(desktop)))
"""


def wait_text_style(bus, text, limit=harness.WAIT_LIMIT):
    """The attributes of the first text on the session that reads exactly `text`."""
    def style():
        for found in bus.query(LIST_TEXTS) or []:
            if found["text"] == text:
                return found["attributes"]
        return None
    return harness.wait_until("a text " + text, style, limit)
