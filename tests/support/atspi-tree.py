#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# What a screen reader sees of an application, over the accessibility bus: one JSON object per
# line for every accessible below the application (depth, role, name, description, states and
# action names). With --do NAME ACTION it first performs that action on the first accessible of
# that name. Waits up to --wait seconds for the application to appear with a window.
#
#   atspi-tree.py [--wait S] [--do NAME ACTION] APPLICATION-NAME
import argparse
import json
import sys
import time
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import pyatspi  # noqa: E402 (after the filter: its own imports warn)

STATES = {
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_VISIBLE: "visible",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_EDITABLE: "editable",
}


def find_application(name, wait):
    end = time.monotonic() + wait
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        if time.monotonic() > end:
            return None
        time.sleep(0.2)


def actions(accessible):
    if "Action" not in accessible.get_interfaces():
        return []
    return [accessible.get_action_name(i) for i in range(accessible.get_n_actions())]


def walk(accessible, depth=0):
    states = accessible.getState()
    yield accessible, {
        "depth": depth,
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": sorted(label for state, label in STATES.items() if states.contains(state)),
        "actions": actions(accessible),
    }
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=20)
    parser.add_argument("--do", nargs=2, metavar=("NAME", "ACTION"))
    parser.add_argument("application")
    options = parser.parse_args()
    app = find_application(options.application, options.wait)
    if app is None:
        print(f"atspi-tree: no application named {options.application!r} on the bus", file=sys.stderr)
        return 1
    if options.do:
        name, action = options.do
        for accessible, node in walk(app):
            if node["name"] == name and action in node["actions"]:
                accessible.do_action(node["actions"].index(action))
                break
        else:
            print(f"atspi-tree: nothing named {name!r} offers {action!r}", file=sys.stderr)
            return 1
    for _, node in walk(app):
        print(json.dumps(node, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
