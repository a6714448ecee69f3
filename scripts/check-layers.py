#!/usr/bin/env python3
"""Holds src/ to its layers: folders include only the folders below them, no cycle
between folders, and no widget header outside ui/ and app/. Holds tests/ to the same
line: a test file under tests/<layer> includes only the src/ folders of its layer and
below, and only a test of ui/ or app/ includes a widget header or uses the
whole-window fixture (also through the test support's headers). tests/windows is the
Windows lane of several layers, and tests/support serves them all.

    scripts/check-layers.py [QT_WIDGETS_INCLUDE_DIR]

Prints each breach and exits 1 when there is one."""
import os
import re
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
TESTS = os.path.join(ROOT, "..", "tests")
SUPPORT = os.path.join(TESTS, "support")
# the fixtures that build the whole window
WINDOW_FIXTURES = {"launcher_fixture.h", "served_launcher_fixture.h"}
SUPPORT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)"', re.M)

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
    "publish": {"update", "net", "base", "platform"},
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


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def support_reach():
    """For each header of the test support: the src/ folders, widget headers and
    window fixtures it reaches through the support headers it includes."""
    texts = {name: read(os.path.join(SUPPORT, name)) for name in os.listdir(SUPPORT)
             if name.endswith(".h")}
    reach = {}

    def visit(name, seen):
        if name in reach:
            return reach[name]
        folders = set(LOCAL.findall(texts[name]))
        systems = set(SYSTEM.findall(texts[name]))
        fixtures = {name} & WINDOW_FIXTURES
        for included in SUPPORT_INCLUDE.findall(texts[name]):
            if included in texts and included not in seen:
                more = visit(included, seen | {included})
                folders |= more[0]
                systems |= more[1]
                fixtures |= more[2]
        reach[name] = (folders, systems, fixtures)
        return reach[name]

    for name in texts:
        visit(name, {name})
    return reach


def check_tests(widgets, breaches):
    reach = support_reach()
    for layer in sorted(os.listdir(TESTS)):
        top = os.path.join(TESTS, layer)
        if not os.path.isdir(top) or layer in ("support", "windows"):
            continue
        if layer not in ALLOWED:
            breaches.append(f"tests/{layer}/ is in no layer")
            continue
        for here, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(here, name)
                relative = os.path.relpath(path, os.path.join(TESTS, ".."))
                text = read(path)
                folders = set(LOCAL.findall(text))
                systems = set(SYSTEM.findall(text))
                fixtures = set()
                for included in SUPPORT_INCLUDE.findall(text):
                    if included in reach:
                        folders |= reach[included][0]
                        systems |= reach[included][1]
                        fixtures |= reach[included][2]
                for folder in sorted(folders - ALLOWED[layer] - {layer}):
                    if folder in ALLOWED:
                        breaches.append(f"{relative} includes {folder}/, which is not below {layer}/")
                if layer in WIDGETS_ALLOWED:
                    continue
                for header in sorted(systems & widgets):
                    breaches.append(f"{relative} includes the widget header <{header}>")
                for fixture in sorted(fixtures):
                    breaches.append(f"{relative} builds the window ({fixture}), which only "
                                    "tests of ui/ and app/ do")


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

    check_tests(widgets, breaches)

    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print(f"layers hold: {len(graph)} folders, no cycle, widgets only in ui/ and app/, "
          "each layer's tests within it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
