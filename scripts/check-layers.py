#!/usr/bin/env python3
"""Holds src/ to its layers: folders include only the folders below them, no cycle
between folders, and no widget header outside ui/ and app/.

    scripts/check-layers.py [QT_WIDGETS_INCLUDE_DIR]

Prints each breach and exits 1 when there is one."""
import os
import re
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")

# each folder with the folders it may include, besides itself
ALLOWED = {
    "platform": set(),
    "base": {"platform"},
    "net": {"base", "platform"},
    "update": {"net", "base", "platform"},
    "settings": {"base", "platform"},
    "info": {"update", "settings", "net", "base", "platform"},
    "game": {"base", "platform"},
    "ui": {"info", "update", "settings", "game", "net", "base", "platform"},
    "app": {"ui", "info", "update", "settings", "game", "net", "base", "platform"},
}
WIDGETS_ALLOWED = {"ui", "app"}

LOCAL = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)


def widget_headers(folder):
    if not folder:
        folder = subprocess.run(["pkg-config", "--variable=includedir", "Qt5Widgets"],
                                capture_output=True, text=True).stdout.strip()
        folder = os.path.join(folder, "QtWidgets") if folder else ""
    if not folder or not os.path.isdir(folder):
        sys.exit("check-layers: Qt's QtWidgets include folder was not found; pass it as an argument")
    return {name for name in os.listdir(folder)} | {"QtWidgets/" + name for name in os.listdir(folder)} | {"QtWidgets"}


def main():
    widgets = widget_headers(sys.argv[1] if len(sys.argv) > 1 else "")
    breaches = []
    graph = {folder: set() for folder in ALLOWED}
    for folder in sorted(os.listdir(ROOT)):
        top = os.path.join(ROOT, folder)
        if not os.path.isdir(top):
            continue
        if folder not in ALLOWED:
            breaches.append(f"src/{folder}/ is in no layer")
            continue
        for here, _, files in os.walk(top):
            for name in files:
                path = os.path.join(here, name)
                relative = os.path.relpath(path, os.path.join(ROOT, ".."))
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for included in LOCAL.findall(text):
                    if included == folder:
                        continue
                    graph[folder].add(included)
                    if included not in ALLOWED[folder]:
                        breaches.append(f"{relative} includes {included}/, which is not below {folder}/")
                if folder not in WIDGETS_ALLOWED:
                    for header in SYSTEM.findall(text):
                        if header in widgets:
                            breaches.append(f"{relative} includes the widget header <{header}>")

    # a cycle between folders, whatever the table says
    state = {}

    def visit(folder, path):
        state[folder] = "open"
        for target in sorted(graph.get(folder, ())):
            if state.get(target) == "open":
                breaches.append("folders include each other: " + " -> ".join(path + [target]))
            elif target in graph and target not in state:
                visit(target, path + [target])
        state[folder] = "done"

    for folder in sorted(graph):
        if folder not in state:
            visit(folder, [folder])

    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print(f"layers hold: {len(graph)} folders, no cycle, widgets only in ui/ and app/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
