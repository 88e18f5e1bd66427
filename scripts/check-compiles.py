#!/usr/bin/env python3
"""Compiles source files of a build for their warnings, throwing the objects away.

Reads BUILD/compile_commands.json and runs each command as the build would, with its output
going nowhere; warnings are errors. Files the build generates (Qt's meta-object code, embedded
objects, resources) are left out; the unity batches of a unity build are kept. Prints each
failing file with the compiler's output and exits 1 when any failed.

    python3 scripts/check-compiles.py BUILD [JOBS] [--since BASE] [--only REGEX] [--syntax-only]

A whole compile, code generation included, is what a build without unity batches does: GCC
reports some faults only while it optimises (-Wrestrict, -Warray-bounds, -Wstringop-overflow
look at the code after inlining), and what it inlines into a file alone differs from what it
inlines into a batch, so such a warning can stand in a file alone and not in its batch, or the
other way round. --syntax-only stops after the front end (-fsyntax-only): names, types,
includes and the front end's warnings, for about half the time of a whole compile at -O3.

On a build configured without unity batches each entry is one source file of the tree, compiled
alone: a file that uses a name without including its header fails here although a unity batch
hides it.

--since BASE keeps only the files a change since the git commit BASE can have broken: a file
changed itself (committed, staged, unstaged or new), or one that includes, directly or through
other files of the tree, a file that changed (also one that was removed). Includes are
read from the text (every quoted #include, whatever #if it stands under, so the set can only be
too large); a header the build makes from a template counts as its template (X.h as X.h.in).
A change of the build files (CMakeLists.txt, cmake/) acts on a file alone and on the unity batch
that holds it alike, and a batch hides only what its other files bring in, which is followed
above: the unity builds of the same run see that change.

--only REGEX keeps only the entries whose object file (the command's -o) matches REGEX.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def command_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def object_of(entry):
    args = command_of(entry)
    return args[args.index("-o") + 1] if "-o" in args else ""


def compile_alone(entry, syntax_only):
    out = []
    skip = False
    for arg in command_of(entry):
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
    if syntax_only:
        out.insert(1, "-fsyntax-only")
    else:
        out[1:1] = ["-c", "-o", os.devnull]
    result = subprocess.run(out, cwd=entry["directory"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode < 0:
        # Killed, not refused (most often by the kernel when memory ran short while many
        # compilers ran at once): once more, and said so if it dies again.
        result = subprocess.run(out, cwd=entry["directory"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode < 0:
            return entry["file"], result.returncode, (result.stdout or "") + \
                f"the compiler was killed by signal {-result.returncode}\n"
    return entry["file"], result.returncode, result.stdout


QUOTED_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


class IncludeGraph:
    """The files of the tree each file includes, followed through quoted includes, as paths
    relative to the tree's root. A name that names no file (removed, or made by the build
    elsewhere) is kept as written, so that a removed header still counts."""

    def __init__(self, root):
        self.root = root
        self.direct = {}
        self.closed = {}

    def _resolve(self, including, name):
        for folder in (os.path.dirname(including), self.root):
            path = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(path):
                return path
        template = os.path.join(self.root, name + ".in")
        if os.path.isfile(template):
            return template
        return None

    def _includes(self, path):
        if path not in self.direct:
            try:
                with open(path, errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            found = []
            for name in QUOTED_INCLUDE.findall(text):
                resolved = self._resolve(path, name)
                found.append(resolved if resolved else os.path.join(self.root, os.path.normpath(name)))
            self.direct[path] = found
        return self.direct[path]

    def closure(self, path):
        """Every file `path` includes, directly or not, itself included."""
        if path in self.closed:
            return self.closed[path]
        seen = {path}
        stack = [path]
        while stack:
            for included in self._includes(stack.pop()):
                if included not in seen:
                    seen.add(included)
                    if os.path.isfile(included):
                        stack.append(included)
        self.closed[path] = seen
        return seen


def git_lines(root, *args):
    result = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        raise SystemExit(f"check-compiles: git {' '.join(args)}: {result.stderr.strip()}")
    return [line for line in result.stdout.splitlines() if line]


def changed_since(root, base):
    names = git_lines(root, "diff", "--name-only", "--no-renames", base, "--")
    names += git_lines(root, "ls-files", "--others", "--exclude-standard")
    return {os.path.normpath(os.path.join(root, name)) for name in names}


def affected(entries, root, changed):
    """The entries a change of the files `changed` can have broken."""
    graph = IncludeGraph(root)
    return [entry for entry in entries
            if not graph.closure(os.path.normpath(os.path.join(entry["directory"], entry["file"]))).isdisjoint(changed)]


def source_folder(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"check-compiles: {build} names no source folder")


def main():
    usage = next(line.strip() for line in __doc__.splitlines() if "check-compiles.py BUILD" in line)
    parser = argparse.ArgumentParser(usage=usage)
    parser.add_argument("build")
    parser.add_argument("jobs", nargs="?", type=int, default=os.cpu_count())
    parser.add_argument("--since")
    parser.add_argument("--only")
    parser.add_argument("--syntax-only", action="store_true")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    entries = [e for e in entries
               if (not os.path.abspath(e["file"]).startswith(build + os.sep) or "/Unity/unity_" in e["file"])
               and "_autogen" not in e["file"]]
    total = len(entries)
    if options.only:
        only = re.compile(options.only)
        entries = [e for e in entries if only.search(object_of(e))]
    what = "files"
    if options.since is not None:
        root = git_lines(source_folder(build), "rev-parse", "--show-toplevel")[0]
        entries = affected(entries, root, changed_since(root, options.since))
        what = f"files a change since {options.since} can have broken"
        print(f"check-compiles: {len(entries)} of {total} files a change since {options.since} can have broken",
              flush=True)

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for path, status, output in pool.map(lambda entry: compile_alone(entry, options.syntax_only), entries):
            if status != 0:
                failed.append(path)
                print(f"-- {path}\n{output}", flush=True)
    if failed:
        print(f"check-compiles: {len(failed)} of {len(entries)} {what} do not compile", file=sys.stderr)
        return 1
    print(f"check-compiles: each of {len(entries)} {what} compiles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
