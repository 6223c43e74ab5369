"""Prints, one JSON object a line, the widgets that an application shows
through the accessibility bus, as a screen reader finds them: role, name,
text and whether it is showing and focused. The application is named by
its program name (argv[1]); the widgets inside web pages are left out."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

SKIP = {"document web", "document frame"}


def text_of(node):
    try:
        text = node.get_text_iface()
        if text:
            return text.get_text(0, text.get_character_count())
    except Exception:
        pass
    return None


def walk(node, depth=0):
    if depth > 40:
        return
    try:
        role = node.get_role_name()
    except Exception:
        return
    if role in SKIP:
        return
    states = node.get_state_set()
    print(json.dumps({"role": role, "name": node.get_name() or "", "text": text_of(node),
                      "showing": states.contains(Atspi.StateType.SHOWING),
                      "focused": states.contains(Atspi.StateType.FOCUSED)}))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        walk(app)
