#!/usr/bin/env bash
# The shell check on a small git tree of its own: the clean tree passes (a finding in a fuzz
# corpus, in a file git ignores and in a file that is no shell script counts for nothing), and the
# same tree with a finding in each kind of script fails, naming that file.
#
#   check-shell-test.sh CHECK-SHELL-SCRIPT
set -euo pipefail
check=$(readlink -f "$1")
command -v shellcheck >/dev/null || { echo "skipped: no shellcheck"; exit 77; }
command -v git >/dev/null || { echo "skipped: no git"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A line shellcheck finds fault with (an unquoted expansion), and a clean one: the test's
# scripts' own lines.
# shellcheck disable=SC2016
bad='echo $1'
# shellcheck disable=SC2016
good='echo "$1"'
put() {  # put PATH FIRST-LINE BODY-LINE
  mkdir -p "$(dirname "$tree/$1")"
  printf '%s\n%s\n' "$2" "$3" >"$tree/$1"
}

clean() {
  rm -rf "$tree"
  mkdir -p "$tree"
  git -C "$tree" init -q
  put scripts/run.sh '#!/usr/bin/env bash' "$good"
  put scripts/tool '#!/bin/sh' "$good"
  put scripts/lib.sh '# shellcheck shell=bash' "$good"
  cp "$(dirname "$check")/../.shellcheckrc" "$tree/.shellcheckrc"
  # Not the project's scripts.
  put fuzz/corpus/wrapper/launcher.sh '#!/bin/sh' "$bad"
  put build/generated.sh '#!/bin/sh' "$bad"
  echo '/build/' >"$tree/.gitignore"
  put docs/notes.txt 'shell notes' "$bad"
  put app/helper.py '#!/usr/bin/env python3' 'print(1)'
  git -C "$tree" add -A
}

failed=0
tree=$work/tree
clean
if ! output=$(bash "$check" "$tree" 2>&1); then
  echo "FAIL: the clean tree fails the check:"; echo "$output"; failed=1
fi

# Each script with a finding: the file and its first line.
faults=(
  "scripts/run.sh|#!/usr/bin/env bash"
  "bench/measure.sh|#!/bin/bash"
  ".ci/run|#!/usr/bin/env bash"
  "app/install/helper.in|#!/bin/bash"
  "scripts/options|#!/bin/bash -e"
  "scripts/posix|#!/bin/sh"
  "scripts/sourced.sh|# shellcheck shell=bash"
  "app/install/tests/sourced|# shellcheck shell=bash"
)
for fault in "${faults[@]}"; do
  path=${fault%%|*}
  first=${fault#*|}
  for tracked in yes no; do
    clean
    put "$path" "$first" "$bad"
    [ "$tracked" = no ] || git -C "$tree" add -A
    if output=$(bash "$check" "$tree" 2>&1); then
      echo "FAIL: $path ($first, tracked: $tracked) passes the check"; failed=1
    elif ! grep -q "^$path:2:" <<<"$output"; then
      echo "FAIL: the check of $path ($first, tracked: $tracked) does not name it:"; echo "$output"; failed=1
    fi
  done
done

# A script that sources another is checked with what it sources: a name the sourced file sets is
# no finding.
clean
put scripts/common.sh '# shellcheck shell=bash' 'export shared=1'
# shellcheck disable=SC2016  # the sourcing script's own lines
printf '#!/usr/bin/env bash\n# shellcheck source=common.sh\n. "$(dirname "$0")/common.sh"\necho "$shared"\n' >"$tree/scripts/user.sh"
if ! output=$(bash "$check" "$tree" 2>&1); then
  echo "FAIL: a name set by a sourced file is taken for a finding:"; echo "$output"; failed=1
fi

[ "$failed" -eq 0 ] && echo "check-shell: every kind of script is checked"
exit "$failed"
