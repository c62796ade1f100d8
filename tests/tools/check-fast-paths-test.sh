#!/usr/bin/env bash
# The fast-path check on a small tree built in a scratch folder: one fast
# path, defined, registered and documented, whose note is each planted note
# in turn; the check passes on a note that cites a numbered design note and
# fails, naming the path, on any other. The real tree is never touched.
#   check-fast-paths-test.sh PATH-TO-check-fast-paths
set -euo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# tree DIR NOTE: the fast path Probe with NOTE, its definition over two lines
# as the formatter leaves a long one.
tree() {
  local t=$1 note=$2
  rm -rf "$t" && mkdir -p "$t"/engine/foundation "$t"/engine/storage "$t"/platform "$t"/plugin "$t"/docs
  printf 'constinit rtl::FastPath Probe{\n    "Probe", "%s",\n    "Twin.Test"};\n' "$note" \
    >"$t"/engine/storage/VEXProbe.cpp
  printf 'constinit const std::array kEvery{\n    &fastpath::Probe,\n};\n' \
    >"$t"/engine/foundation/VEXFastPaths.cpp
  printf '# Extending\n\n## Fast paths\n\n| `Probe` | where | note | twin |\n' >"$t"/docs/extending.md
}

# expect NAME NOTE OUTCOME
expect() {
  local name=$1 note=$2 outcome=$3 t="$scratch/tree" out rc
  tree "$t" "$note"
  set +e
  out=$("$check" "$t" 2>&1)
  rc=$?
  set -e
  if [[ $outcome == pass && $rc -ne 0 ]]; then
    echo "FAIL $name: expected to pass, got: $out"
    failed=1
  elif [[ $outcome == fail && ($rc -ne 1 || $out != *"Probe"*) ]]; then
    echo "FAIL $name: expected a report naming Probe, got rc $rc: $out"
    failed=1
  else
    echo "ok   $name"
  fi
}

expect "a note of a header"        'design note 2 of VEXProbe.h'                          pass
expect "a note of a source"        'design note 12 of VEXProbe.cpp'                       pass
expect "a sub-note"                'design note 2a of VEXProbe.h'                         pass
expect "two notes"                 'design notes 2 and 3 of VEXProbe.h'                   pass
expect "a range of notes"          'design notes 2 to 4 of VEXProbe.h'                    pass
expect "a note in words"           'the design note at Probe in VEXProbe.cpp'             fail
expect "no number"                 'design note of VEXProbe.h'                            fail
expect "no file"                   'design note 2'                                        fail
expect "words after the citation"  'design note 2 of VEXProbe.h and more'                 fail
expect "a disk table's note in words" 'the design note at DeleteRows in VEXDiskTableData.cpp' fail
expect "a page manager's note in words" 'the design note at ReadPage in VEXDiskPageManager.h' fail
exit $failed
