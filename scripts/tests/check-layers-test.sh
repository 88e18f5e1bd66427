#!/usr/bin/env bash
# The layer check on a small tree of its own: the clean tree passes (an app test including
# app/testing, the model's façade including itself), and
# the same tree with one fault of each kind fails, naming the fault.
#
#   check-layers-test.sh CHECK-LAYERS-SCRIPT
set -euo pipefail
check=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

put() {  # put TREE PATH [INCLUDED...]: a source file including the given paths
  local file=$1/$2
  shift 2
  mkdir -p "$(dirname "$file")"
  : >"$file"
  for target in "$@"; do echo "#include \"$target\"" >>"$file"; done
}

clean() {
  local tree=$1
  rm -rf "$tree"
  put "$tree" engine/support/Text.h
  put "$tree" engine/model/Rule.h engine/support/Text.h
  put "$tree" engine/support/InstallPaths.h.in engine/support/Text.h
  put "$tree" platform/linux/divert/bpf/Pinned.bpf.c
  put "$tree" platform/linux/divert/Divert.cpp platform/linux/Nftables.h engine/support/Text.h
  put "$tree" app/model/AppModel.h app/model/RuleList.h
  put "$tree" app/model/AppModel.cpp app/model/AppModel.h
  put "$tree" app/model/RuleList.h engine/model/Rule.h
  put "$tree" app/ui/kit/Tag.h app/model/RuleList.h
  put "$tree" app/ui/hub/Page.h app/ui/kit/Tag.h app/model/AppModel.h
  put "$tree" app/testing/Harness.h app/model/AppModel.h
  put "$tree" app/ui/tests/PageTest.cpp app/ui/hub/Page.h app/testing/Harness.h
  mkdir -p "$tree/docs"
}

failed=0
tree=$work/tree
clean "$tree"
if ! output=$(bash "$check" "$tree" 2>&1); then
  echo "FAIL: the clean tree fails the check:"; echo "$output"; failed=1
fi

# Each fault: how to make it, and what the check must say.
faults=(
  "mkdir -p \$tree/newfolder|newfolder/: this folder is not in the layer table"
  "put \$tree platform/linux/divert/bpf/Names.bpf.c app/model/AppModel.h|platform may not include app/model"
  "put \$tree platform/linux/divert/Guard.cpp engine/model/Rule.h|platform may not include model"
  "put \$tree engine/support/Paths.h.in engine/model/Rule.h|support may not include model"
  "put \$tree engine/model/tests/RuleTest.cpp app/testing/Harness.h|model may not include app/testing"
  "put \$tree app/ui/kit/Card.cpp app/model/AppModel.h|app/ui/kit may not include app/model/AppModel.h"
  "put \$tree app/ui/kit/Card.cpp app/ui/hub/Page.h|app/ui/kit may not include app/ui"
  "put \$tree app/model/Proxies.cpp app/model/AppModel.h|app/model may not include app/model/AppModel.h"
  "put \$tree engine/model/Site.h engine/model/../../app/model/AppModel.h|through \".\" or \"..\""
  "put \$tree engine/model/Site.h ./Rule.h|through \".\" or \"..\""
)
for fault in "${faults[@]}"; do
  make=${fault%%|*}
  expected=${fault#*|}
  clean "$tree"
  eval "$make"
  if output=$(bash "$check" "$tree" 2>&1); then
    echo "FAIL: the check passes a tree after: $make"; failed=1
  elif ! grep -qF "$expected" <<<"$output"; then
    echo "FAIL: after $make the check does not say \"$expected\":"; echo "$output"; failed=1
  fi
done
test "$failed" -eq 0
echo "check-layers-test: the clean tree passes and each of ${#faults[@]} faults fails"
