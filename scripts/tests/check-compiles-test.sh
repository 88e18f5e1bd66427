#!/usr/bin/env bash
# The each-file check on a small project of its own (a git repository, configured without unity
# batches): from a committed base, each change below must have the check compile exactly the
# files it can have broken, and fail naming the file that no longer compiles alone, also where
# only the optimiser sees the fault.
#
#   check-compiles-test.sh CHECK-COMPILES-SCRIPT
set -euo pipefail
check=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project

# Name.h includes Text.h; a.cpp uses Name, b.cpp uses Text through Name.h, c.cpp stands alone.
base_tree() {
  rm -rf "$project"
  mkdir -p "$project/inc"
  cat >"$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(fixture CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*.cpp)
add_library(fixture STATIC ${sources})
target_include_directories(fixture PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fixture PRIVATE -O2 -Wall -Werror)
EOF
  echo build/ >"$project/.gitignore"
  printf '#pragma once\nstruct Text { int size = 0; };\n' >"$project/inc/Text.h"
  printf '#pragma once\n#include "inc/Text.h"\nstruct Name { Text text; };\n' >"$project/inc/Name.h"
  printf '#include "inc/Name.h"\nint a() { return Name{}.text.size; }\n' >"$project/a.cpp"
  printf '#include "inc/Name.h"\nint b() { return Text{}.size; }\n' >"$project/b.cpp"
  printf 'int c() { return 0; }\n' >"$project/c.cpp"
  git -C "$project" init -q
  git -C "$project" add -A
  git -C "$project" -c user.name=t -c user.email=t@t commit -qm base
}

# Each case: how to change the base tree | the files the check must compile | the files that must
# fail ("-" for none).
cases=(
  "true|0|-"
  "echo 'int c2() { return 1; }' >>\$project/c.cpp|1|-"
  "printf '#pragma once\nstruct Name { int size = 0; };\n' >\$project/inc/Name.h; printf 'int a() { return 0; }\n' >\$project/a.cpp|2|b.cpp"
  "printf '#pragma once\n' >\$project/inc/Text.h|2|a.cpp b.cpp"
  "git -C \$project rm -q inc/Text.h|2|a.cpp b.cpp"
  "printf '#include \"inc/Name.h\"\nint d() { return Text{}.size; }\n' >\$project/d.cpp|1|-"
  "printf 'int d() { return Text{}.size; }\n' >\$project/d.cpp|1|d.cpp"
  "printf 'int c() { int unused = 0; return 0; }\n' >\$project/c.cpp|1|c.cpp"
  "printf 'int c() { int a[2] = {1, 2}; int i = 3; return a[i]; }\n' >\$project/c.cpp|1|c.cpp"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r change compiled failing <<<"$case"
  base_tree
  eval "$change"
  cmake -S "$project" -B "$project/build" >/dev/null
  status=0
  output=$(cd "$project" && python3 "$check" build 2 --since HEAD 2>&1) || status=$?
  if ! grep -q "^check-compiles: $compiled of [0-9]* files a change since HEAD can have broken" <<<"$output"; then
    echo "FAIL: after $change the check does not compile $compiled files:"; echo "$output"; failed=1
  fi
  if [ "$failing" = - ]; then
    if [ "$status" != 0 ]; then echo "FAIL: after $change the check fails:"; echo "$output"; failed=1; fi
    continue
  fi
  if [ "$status" = 0 ]; then echo "FAIL: after $change the check passes:"; echo "$output"; failed=1; fi
  for file in $failing; do
    if ! grep -q "^-- $project/$file\$" <<<"$output"; then
      echo "FAIL: after $change the check does not name $file:"; echo "$output"; failed=1
    fi
  done
done
test "$failed" -eq 0
echo "check-compiles-test: each change had the files it can break compiled, and the faults named"
