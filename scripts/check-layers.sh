#!/usr/bin/env bash
# Fails when a source file includes a folder that its own folder may not include (a higher layer,
# or a folder missing from the table), or lies in a folder missing from the table, printing
# file:line for each. CMake cannot forbid an include path, so this check keeps the layers; a
# target links the library of every folder its files include. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder and the folders its files may include besides their own. A folder's tests/ may
# include testkit as well, and tests of the app app/testing; bench/ and fuzz/ hold test programs
# and count as tests. engine/<name> is written as <name>; platform holds platform/linux; app/<name>
# keeps its prefix, and app holds the program's main. extension/<name> keeps its prefix too:
# extension/linux implements interfaces of extension for Linux, the rest of extension knows it
# not, and extension/program, the daemon's main, wires it in.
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
app/ui:      app/model app/services apps control protocol model platform support
app/testing: app/model app/services apps control protocol model platform support testkit
app/web:     app/ui app/model app/services apps control protocol model platform support
app:         app/web app/ui app/model app/services apps control protocol model platform support
bench:       app/ui app/model app/services apps control exitcheck gateway traffic protocol model platform support
fuzz:        apps exitcheck gateway traffic protocol model platform support
'

roots=(engine platform testkit extension tools app bench fuzz)
mapfile -t files < <(find "${roots[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) |
  LC_ALL=C sort)
awk -v layers="$layers" -v roots="${roots[*]}" '
  function folderOf(path,    parts, n) {
    n = split(path, parts, "/")
    if (parts[1] == "engine") return n > 2 ? parts[2] : ""
    if (parts[1] == "extension") return n > 2 && parts[2] != "tests" ? "extension/" parts[2] : "extension"
    if (parts[1] == "platform" || parts[1] == "testkit" || parts[1] == "tools" || parts[1] == "bench" || parts[1] == "fuzz")
      return parts[1]
    if (parts[1] == "app") return n > 2 ? "app/" parts[2] : "app"
    return ""
  }
  function report(message) {
    printf "%s:%d: %s\n", FILENAME, FNR, message
    failures++
  }
  BEGIN {
    rootPattern = "^(" roots ")/"
    gsub(/ /, "|", rootPattern)
    lines = split(layers, rows, "\n")
    for (i = 1; i <= lines; i++) {
      if (rows[i] !~ /:/) continue
      name = rows[i]; sub(/:.*/, "", name)
      list = rows[i]; sub(/^[^:]*:/, "", list); gsub(/[ \t]+/, " ", list)
      known[name] = 1
      allowed[name] = " " list " "
    }
  }
  FNR == 1 {
    folder = folderOf(FILENAME)
    isTest = FILENAME ~ /\/tests\// || folder == "bench" || folder == "fuzz"
    if (!(folder in known)) report("the folder of this file is not in the layer table of scripts/check-layers.sh")
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    if (!match($0, /["<][^">]*[">]/)) next
    quoted = substr($0, RSTART, 1) == "\""
    target = substr($0, RSTART + 1, RLENGTH - 2)
    if (target !~ rootPattern) {
      # A plain quoted name is a file of the same folder; other quoted paths start at the root.
      # Angle-bracket includes (system and library headers) are not checked.
      if (quoted && target ~ /\//) report("includes \"" target "\", which is no path from the repository root")
      next
    }
    to = folderOf(target)
    if (!(to in known)) { report("includes " target ", whose folder is not in the layer table"); next }
    if (target ~ /\/tests\// && !isTest) { report("production code includes test code " target); next }
    if (to == folder) next
    if ((to == "testkit" || to == "app/testing") && isTest) next
    if (index(allowed[folder], " " to " ")) next
    may = allowed[folder] (isTest ? "testkit" : "")
    gsub(/^ +| +$/, "", may)
    report(folder " may not include " to " (" target "); it may include: " (may == "" ? "nothing else" : may))
  }
  END {
    fflush()
    if (failures) {
      printf "check-layers: %d include(s) break the layers\n", failures > "/dev/stderr"
      exit 1
    }
  }
' "${files[@]}"
echo "check-layers: every include respects the layers"
