#!/usr/bin/env python3
"""Fails when an #include goes against the layering of the libraries.

A library may include its own headers and the public headers of the libraries below it, never
one above it, nor tools/ or tests/. A library's public header is <lib>/<lib>.h; it and the
headers of its own folder that it names are public, every other header of the folder is the
library's own. tools/ may include the public headers of any library; tests/<lib>/ also its own
library's internals; bench/ and fuzz/ drive internals and may include any header.

Usage: layers.py ROOT    (prints each offence as FILE:LINE: why; exit status 1 when any)
"""
import os
import re
import sys

# Lowest first.
LAYERS = ["platform", "core", "engine", "dblayer", "cellui", "dialogs", "project", "packer",
          "requests", "browsers", "print", "dataentry", "forms", "reportwriter", "print_top",
          "dialogs_top", "project_top"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def public_headers(root, lib):
    """The public header of `lib` and the headers of its folder it names."""
    main = f"{lib}/{lib}.h"
    path = os.path.join(root, main)
    if not os.path.exists(path):
        return None
    names = {main}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m and m.group(1).startswith(lib + "/"):
                names.add(m.group(1))
    return names


def owner(rel):
    """(kind, library) of a source file: kind is lib, test, tool or bench (also fuzz); None to
    skip."""
    parts = rel.split("/")
    if parts[0] in LAYERS:
        return "lib", parts[0]
    if parts[0] == "tests" and len(parts) > 2:
        return "test", parts[1] if parts[1] in LAYERS else None
    if parts[0] == "tools":
        return "tool", None
    if parts[0] in ("bench", "fuzz"):
        return "bench", None
    return None


def check_include(rel, kind, lib, target, publics):
    top = target.split("/")[0]
    if kind == "lib" and top in ("tools", "tests", "bench", "fuzz"):
        return f"a library includes {target}"
    if top not in LAYERS or kind == "bench":
        return None
    if kind == "lib" and LAYERS.index(top) > LAYERS.index(lib):
        return f"{lib} includes {target} from {top}, a layer above it"
    if top == lib:
        return None
    public = publics.get(top)
    if public is None:
        return f"{target}: {top} has no public header {top}/{top}.h"
    if target in public:
        return None
    # The test environments a library offers, for tests and tools.
    if kind in ("test", "tool") and target.startswith(top + "/testing/"):
        return None
    return f"{target} is internal to {top}; include {top}/{top}.h or a header it names"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    publics = {lib: public_headers(root, lib) for lib in LAYERS}
    offences = []
    for top in LAYERS + ["tests", "tools", "bench", "fuzz"]:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".cc")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                who = owner(rel)
                if who is None:
                    continue
                kind, lib = who
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        why = check_include(rel, kind, lib, m.group(1), publics)
                        if why:
                            offences.append(f"{rel}:{number}: {why}")
    for o in offences:
        print(o)
    if offences:
        print(f"{len(offences)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
