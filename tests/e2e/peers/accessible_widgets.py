"""Prints, one JSON object a line, the widgets that an application shows
through the accessibility bus, as a screen reader finds them: role, name,
text, whether it is showing and focused, and where it is on the screen
(x, y, width, height). The application is named by
its program name (argv[1]); the widgets inside web pages are left out."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

SKIP = {"document web", "document frame"}


def text_of(node):
    try:
        if node.get_text_iface():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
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
    extents = None
    # Asked of what is no component, the application's bridge logs a
    # critical.
    if node.get_component_iface():
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        extents = [box.x, box.y, box.width, box.height]
    print(json.dumps({"role": role, "name": node.get_name() or "", "text": text_of(node),
                      "showing": states.contains(Atspi.StateType.SHOWING),
                      "focused": states.contains(Atspi.StateType.FOCUSED),
                      "extents": extents}))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        walk(app)
