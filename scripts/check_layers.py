#!/usr/bin/env python3
"""Fails when an #include or a library link runs back up the layer order.

Layers, lowest first: core -> http -> peer (protocol/, file/) -> web (app/web/)
-> gui (the rest of app/). A file may include headers of its own layer and of
lower ones; a library may link its own layer's and lower ones. Tests, benches
and fuzzers sit above everything and are not checked.

Usage: check_layers.py <source root>
Before the tree it checks a small built-in tree with one wrong include and one
wrong link, so that a check that silently finds nothing fails too.
"""

import os
import re
import sys
import tempfile

ORDER = ["core", "http", "peer", "web", "gui"]
LIBRARIES = {
    "quillmar_core": "core",
    "quillmar_http": "http",
    "quillmar_peer": "peer",
    "quillmar_web": "web",
    "quillmar_gui": "gui",
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LINK = re.compile(r"target_link_libraries\s*\(\s*(\S+)([^)]*)\)", re.DOTALL)


def layer_of(relative):
    """The layer of a path relative to the root, or None outside the layers."""
    parts = relative.replace(os.sep, "/").split("/")
    if parts[0] == "core":
        return "core"
    if parts[0] == "http":
        return "http"
    if parts[0] in ("protocol", "file"):
        return "peer"
    if parts[0] == "app":
        return "web" if len(parts) > 2 and parts[1] == "web" else "gui"
    return None


def rank(layer):
    return ORDER.index(layer)


def sources(root):
    for top in ("core", "http", "protocol", "file", "app"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(folder, name)


def include_faults(root):
    faults = []
    for path in sources(root):
        relative = os.path.relpath(path, root)
        own = layer_of(relative)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            # Only includes from the root name a layer ("core/x.h"); a bare
            # name is a generated or same-folder header.
            if "/" not in included:
                continue
            target = layer_of(included)
            if target is not None and rank(target) > rank(own):
                faults.append(f"{relative}: includes {included} ({own} -> {target})")
    return faults


def link_faults(root):
    faults = []
    for top in ("core", "http", "protocol", "app"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            if "CMakeLists.txt" not in files:
                continue
            path = os.path.join(folder, "CMakeLists.txt")
            with open(path, encoding="utf-8") as f:
                text = re.sub(r"#.*", "", f.read())
            for target, linked in LINK.findall(text):
                own = LIBRARIES.get(target)
                if own is None:
                    continue
                for library in linked.split():
                    other = LIBRARIES.get(library)
                    if other is not None and rank(other) > rank(own):
                        faults.append(
                            f"{os.path.relpath(path, root)}: {target} links {library} ({own} -> {other})")
    return faults


def self_check():
    """The check must find a planted fault of each kind."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "protocol"))
        os.makedirs(os.path.join(root, "app", "web"))
        with open(os.path.join(root, "protocol", "hub.cpp"), "w") as f:
            f.write('#include "core/config.h"\n#include "app/web/lhttpserver.h"\n')
        with open(os.path.join(root, "app", "web", "page.cpp"), "w") as f:
            f.write('#include "protocol/quillmar.h"\n#include "buildvalues.h"\n')
        with open(os.path.join(root, "protocol", "CMakeLists.txt"), "w") as f:
            f.write("target_link_libraries(quillmar_peer PUBLIC quillmar_core\n    quillmar_web)\n")
        found = include_faults(root) + link_faults(root)
        return len(found) == 2 and "hub.cpp" in found[0] and "quillmar_web" in found[1]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not self_check():
        print("check_layers: the check missed a planted fault")
        return 1
    faults = include_faults(sys.argv[1]) + link_faults(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} dependencies run back up the layer order")
        return 1
    print("check_layers: every include and link runs one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
