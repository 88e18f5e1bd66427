#!/usr/bin/env bash
# Runs shellcheck over the project's own shell scripts and fails on any finding, printing
# file:line for each. A script is a file of the tree (one git tracks, or a new one it does not
# ignore; every file outside build folders for a tree without git) named *.sh, or whose first line
# runs sh or bash, or that declares its shell to shellcheck (one that is only sourced); the
# templates the build configures are checked as they stand. The fuzzers' corpora are left out:
# they are inputs, not the project's scripts. The options shellcheck reads for every script (the
# folders it follows a `source` into) are in .shellcheckrc, where an editor finds them too. A
# finding that is meant carries `# shellcheck disable=SCnnnn` and why.
#   bash scripts/check-shell.sh [ROOT]    (ROOT: the tree to check, the repository by default)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
command -v shellcheck >/dev/null || { echo "check-shell: shellcheck is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' candidates < <(git ls-files -z --cached --others --exclude-standard)
else
  mapfile -d '' candidates < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -printf '%P\0')
fi

scripts=()
for file in "${candidates[@]}"; do
  case "$file" in fuzz/corpus/*) continue ;; esac
  [ -f "$file" ] || continue
  if [[ "$file" == *.sh ]]; then
    scripts+=("$file")
    continue
  fi
  read -r first <"$file" || true
  if [[ "$first" =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]] || [[ "$first" =~ ^#\ shellcheck\ shell= ]]; then
    scripts+=("$file")
  fi
done

if [ ${#scripts[@]} -eq 0 ]; then
  echo "check-shell: no shell scripts found" >&2
  exit 1
fi
if ! shellcheck --format=gcc "${scripts[@]}"; then
  echo "check-shell: shellcheck found the above in the project's shell scripts" >&2
  exit 1
fi
echo "check-shell: ${#scripts[@]} scripts clean"
