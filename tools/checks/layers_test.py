#!/usr/bin/env python3
"""The layering check on a small tree: what it refuses and what it lets through."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.py")

TREE = {
    # Only the umbrella's include lines name public headers, not its comments.
    "platform/platform.h": '// platform/named_objects.h is reached through the Env.\n'
                           '#include "platform/env.h"\n',
    "platform/env.h": "",
    "platform/named_objects.h": "",
    "core/core.h": '#include "core/strings.h"\n',
    "core/strings.h": "",
    "core/hidden.h": "",
    "engine/engine.h": '#include "engine/table.h"\n',
    # A public header may use an internal one; that does not make it public.
    "engine/table.h": '#include "engine/cache.h"\n',
    "engine/cache.h": "",
    "dblayer/dblayer.h": "",
    # A library: its own internals and the public headers below it.
    "engine/table.cpp": '#include "engine/cache.h"\n#include "core/strings.h"\n#include "core/core.h"\n'
                        '#include "platform/env.h"\n',
    # From a layer above, an internal header below, and a tool's header.
    "engine/bad.cpp": '#include "dblayer/dblayer.h"\n#include "core/hidden.h"\n'
                      '#include "tools/zntool/zntool.h"\n#include "platform/named_objects.h"\n',
    # Tests: their library's internals, other libraries' public headers only.
    "tests/engine/t.cpp": '#include "engine/cache.h"\n#include "dblayer/dblayer.h"\n',
    "tests/dblayer/t.cpp": '#include "engine/cache.h"\n',
    # Tools: public headers only.
    "tools/zntool/main.cpp": '#include "engine/engine.h"\n',
    "tools/dbltool/main.cpp": '#include "engine/io_state.h"\n',
    # Benchmarks and fuzz targets drive internals.
    "bench/b.cpp": '#include "engine/cache.h"\n',
    "fuzz/f.cpp": '#include "core/hidden.h"\n',
    # A library without a public header cannot be used from outside.
    "cellui/view.h": "",
    "tools/demo/main.cpp": '#include "cellui/view.h"\n',
    # The top pieces stand above every subsystem, the project's above the dialogs'.
    "dialogs_top/dialogs_top.h": "",
    "project_top/project_top.h": "",
    "project_top/p.cpp": '#include "dialogs_top/dialogs_top.h"\n#include "dblayer/dblayer.h"\n',
    "dialogs_top/bad.cpp": '#include "project_top/project_top.h"\n',
}

EXPECTED = [
    "engine/bad.cpp:1: engine includes dblayer/dblayer.h from dblayer, a layer above it",
    "engine/bad.cpp:2: core/hidden.h is internal to core; include core/core.h or a header it names",
    "engine/bad.cpp:3: a library includes tools/zntool/zntool.h",
    "engine/bad.cpp:4: platform/named_objects.h is internal to platform; include "
    "platform/platform.h or a header it names",
    "tests/dblayer/t.cpp:1: engine/cache.h is internal to engine; include engine/engine.h or a "
    "header it names",
    "tools/dbltool/main.cpp:1: engine/io_state.h is internal to engine; include engine/engine.h "
    "or a header it names",
    "tools/demo/main.cpp:1: cellui/view.h: cellui has no public header cellui/cellui.h",
    "dialogs_top/bad.cpp:1: dialogs_top includes project_top/project_top.h from project_top, a "
    "layer above it",
]


def main():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in TREE.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        got = sorted(run.stdout.splitlines())
        if run.returncode != 1 or got != sorted(EXPECTED):
            print("exit status", run.returncode)
            print("got:\n  " + "\n  ".join(got))
            print("expected:\n  " + "\n  ".join(sorted(EXPECTED)))
            return 1
        # The same tree without its offences passes.
        for rel in ("engine/bad.cpp", "tests/dblayer/t.cpp", "tools/dbltool/main.cpp",
                    "tools/demo/main.cpp", "dialogs_top/bad.cpp"):
            os.remove(os.path.join(root, rel))
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        if run.returncode != 0 or run.stdout:
            print("a sound tree was refused:\n" + run.stdout)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
