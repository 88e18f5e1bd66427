#!/usr/bin/env bash
# Fails when a source file includes a folder that its own folder may not include (a higher layer,
# or a folder missing from the table), includes a file its folder is barred from, or lies in a
# folder missing from the table, printing file:line for each. Every top-level folder of the tree
# is read (the ones git ignores, such as build folders, aside): a new one fails the check until it
# is given a row. CMake cannot forbid an include path, so this check keeps the layers; a target
# links the library of every folder its files include.
#   bash scripts/check-layers.sh [ROOT]    (ROOT: the tree to check, the repository by default)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each folder and the folders its files may include besides their own. A folder's tests/ may
# include testkit as well, and the tests of app/ also app/testing; bench/ and fuzz/ hold test
# programs and count as tests (bench names app/testing for the app's benchmarks). engine/<name> is
# written as <name>; platform holds platform/linux and its kernel side, platform/linux/divert;
# app/<name> keeps its prefix, and app holds the program's main. app/ui/kit, the widget kit, sits
# below the pages (the rest of app/ui).
# extension/<name> keeps its prefix too: extension/linux implements interfaces of extension for
# Linux, the rest of extension knows it not, and extension/program, the daemon's main, wires it in.
# cmake, docs, resources and scripts hold no C or C++ and may include nothing.
layers='
support:
platform:    support
model:       platform support
protocol:    model platform support
control:     protocol model platform support
traffic:     protocol model platform support
gateway:     traffic protocol model platform support
exitcheck:   gateway traffic protocol model platform support
apps:        model platform support
integration: apps exitcheck gateway traffic protocol model platform support
testkit:     traffic protocol model platform support
extension:   control exitcheck gateway traffic protocol model platform support
extension/linux:   extension traffic protocol model platform support
extension/program: extension/linux extension control exitcheck gateway traffic protocol model platform support
tools:       control protocol model platform support
app/services: traffic apps control protocol model platform support
app/model:   app/services apps control protocol model platform support
app/ui/kit:  app/model app/services apps control protocol model platform support
app/ui:      app/ui/kit app/model app/services apps control protocol model platform support
app/testing: app/model app/services apps control protocol model platform support testkit
app/web:     app/ui app/ui/kit app/model app/services apps control protocol model platform support
app/install:
app:         app/web app/ui app/ui/kit app/model app/services apps control protocol model platform support
bench:       app/testing app/ui app/ui/kit app/model app/services apps control exitcheck gateway traffic protocol model platform support
fuzz:        apps exitcheck gateway traffic protocol model platform support
cmake:
docs:
resources:
scripts:
'

# Files a folder may not include although it may include their folder: the kit works from what
# the pages pass it, never from the app's whole model; the model's parts sit below the façade that
# gathers them (app/model/AppModel.cpp and its tests excepted, as the façade itself).
barred='
app/ui/kit:  app/model/AppModel.h
app/model:   app/model/AppModel.h
'
# Folders git ignores (build folders, caches) hold no source of the tree.
inRepository=false
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then inRepository=true; fi
roots=()
while IFS= read -r dir; do
  name=${dir#./}
  if $inRepository && git check-ignore -q "$name/"; then continue; fi
  roots+=("$name")
done < <(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' | LC_ALL=C sort)

mapfile -t files < <(find "${roots[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \
  -o -name '*.c' -o -name '*.in' \) | LC_ALL=C sort)
status=0
awk -v layers="$layers" -v barred="$barred" -v roots="${roots[*]}" '
  function folderOf(path,    parts, n) {
    n = split(path, parts, "/")
    if (parts[1] == "engine") return n > 2 ? parts[2] : "engine"
    if (parts[1] == "extension") return n > 2 && parts[2] != "tests" ? "extension/" parts[2] : "extension"
    if (parts[1] == "app") {
      if (n > 3 && parts[2] == "ui" && parts[3] == "kit") return "app/ui/kit"
      return n > 2 ? "app/" parts[2] : "app"
    }
    return parts[1]
  }
  function report(message) {
    printf "%s:%d: %s\n", FILENAME, FNR, message
    failures++
  }
  function tableRows(text, into,    rows, count, i, name, list) {
    count = split(text, rows, "\n")
    for (i = 1; i <= count; i++) {
      if (rows[i] !~ /:/) continue
      name = rows[i]; sub(/:.*/, "", name)
      list = rows[i]; sub(/^[^:]*:/, "", list); gsub(/[ \t]+/, " ", list)
      into[name] = " " list " "
    }
  }
  BEGIN {
    tableRows(layers, allowed)
    for (name in allowed) known[name] = 1
    tableRows(barred, bars)
    rootPattern = "^(" roots ")/"
    gsub(/ /, "|", rootPattern)
    count = split(roots, rootList, " ")
    for (i = 1; i <= count; i++) {
      top = rootList[i]
      if (!(top in known) && top != "engine" && top != "extension") {
        printf "%s/: this folder is not in the layer table of scripts/check-layers.sh\n", top
        failures++
      }
    }
  }
  FNR == 1 {
    folder = folderOf(FILENAME)
    isTest = FILENAME ~ /\/tests\// || folder == "bench" || folder == "fuzz"
    isFacade = FILENAME ~ /^app\/model\/AppModel\.(h|cpp)$/
    if (!(folder in known)) report("the folder of this file is not in the layer table of scripts/check-layers.sh")
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    if (!match($0, /["<][^">]*[">]/)) next
    quoted = substr($0, RSTART, 1) == "\""
    target = substr($0, RSTART + 1, RLENGTH - 2)
    # "." and ".." would let a path that starts at an allowed folder end in any other.
    if (quoted && target ~ /(^|\/)\.\.?(\/|$)/) {
      report("includes \"" target "\" through \".\" or \"..\"; name the file by its path from the repository root")
      next
    }
    if (target !~ rootPattern) {
      # A plain quoted name is a file of the same folder; other quoted paths start at the root.
      # Angle-bracket includes (system and library headers) are not checked.
      if (quoted && target ~ /\//) report("includes \"" target "\", which is no path from the repository root")
      next
    }
    to = folderOf(target)
    if (!(to in known)) { report("includes " target ", whose folder is not in the layer table"); next }
    if (target ~ /\/tests\// && !isTest) { report("production code includes test code " target); next }
    if (!isTest && !isFacade && index(bars[folder], " " target " ")) {
      report(folder " may not include " target)
      next
    }
    if (to == folder) next
    if (to == "testkit" && isTest) next
    if (to == "app/testing" && isTest && FILENAME ~ /^app\//) next
    if (index(allowed[folder], " " to " ")) next
    may = allowed[folder] (isTest ? "testkit" (FILENAME ~ /^app\// ? " app/testing" : "") : "")
    gsub(/^ +| +$/, "", may)
    report(folder " may not include " to " (" target "); it may include: " (may == "" ? "nothing else" : may))
  }
  END {
    fflush()
    if (failures) {
      printf "check-layers: %d include(s) or folder(s) break the layers\n", failures > "/dev/stderr"
      exit 1
    }
  }
' "${files[@]}" || status=$?
test "$status" -eq 0
echo "check-layers: every include respects the layers"
