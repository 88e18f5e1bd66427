#!/usr/bin/env python3
"""Compiles every source file of a build on its own, for its syntax and warnings only.

Reads BUILD/compile_commands.json (a build configured without unity batches, so each entry is
one source file of the tree) and runs each command with -fsyntax-only in place of its output:
a file that uses a name without including its header, or that a compiler's warnings reject
(warnings are errors), fails here although a unity batch hides it. Files the build generates
(Qt's meta-object code, embedded objects, resources) are left out. Prints each failing file
with the compiler's output and exits 1 when any failed.

    python3 scripts/check-compiles.py BUILD [JOBS]
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def syntax_only(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg in ("-c",) or arg.startswith("-MD") or arg.startswith("-MF") or arg.startswith("-MT"):
            if arg in ("-MF", "-MT"):
                skip = True
            continue
        out.append(arg)
    out.insert(1, "-fsyntax-only")
    result = subprocess.run(out, cwd=entry["directory"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return entry["file"], result.returncode, result.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    entries = [e for e in entries
               if not os.path.abspath(e["file"]).startswith(build + os.sep)
               and "_autogen" not in e["file"]]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, status, output in pool.map(syntax_only, entries):
            if status != 0:
                failed.append(path)
                print(f"-- {path}\n{output}", flush=True)
    if failed:
        print(f"check-compiles: {len(failed)} of {len(entries)} files do not compile on their own",
              file=sys.stderr)
        return 1
    print(f"check-compiles: each of {len(entries)} files compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
