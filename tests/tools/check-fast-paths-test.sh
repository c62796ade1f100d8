#!/usr/bin/env bash
# The fast-path check on a small tree built in a scratch folder: one fast
# path, defined, registered and documented, whose note is each planted note
# in turn; the check passes on a note that cites a numbered design note and
# fails, naming the path, on any other. Then the plug-in's list, the table of
# remembered states, and the record of a run (--taken) on the same tree. The
# real tree is never touched.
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
  printf '# Extending\n\n## What the engine remembers across calls\n\n| what | switch |\n| --- | --- |\n| A hint | `Probe` |\n| A memo | none: lives within one call of the function it serves |\n\n## Fast paths\n\n| `Probe` | where | note | twin |\n' >"$t"/docs/extending.md
}

# outcome NAME EXPECTED(pass|fail) WORD [ARGS...]: runs the check on the tree
# as it stands; a failure must name WORD.
outcome() {
  local name=$1 want=$2 word=$3 out rc
  shift 3
  set +e
  out=$("$check" "$@" "$scratch/tree" 2>&1)
  rc=$?
  set -e
  if [[ $want == pass && $rc -ne 0 ]]; then
    echo "FAIL $name: expected to pass, got: $out"
    failed=1
  elif [[ $want == fail && ($rc -ne 1 || $out != *"$word"*) ]]; then
    echo "FAIL $name: expected a report naming $word, got rc $rc: $out"
    failed=1
  else
    echo "ok   $name"
  fi
}

# expect NAME NOTE OUTCOME: a fresh tree whose path Probe has NOTE; a
# failure must name Probe.
expect() {
  tree "$scratch/tree" "$2"
  outcome "$1" "$3" Probe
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

t=$scratch/tree
doc=$t/docs/extending.md
tree "$t" 'design note 2 of VEXProbe.h'
outcome "the tree as made" pass Probe
sed -i 's/| A memo | none: lives within one call of the function it serves |/| A memo | kept |/' "$doc"
outcome "a remembered state with no path and no reason" fail "A memo"
sed -i 's/| A memo | kept |/| A memo | `Gone` |/' "$doc"
outcome "a remembered state naming a path not registered" fail Gone

# The plug-in's path: in its list and under its heading, or reported.
tree "$t" 'design note 2 of VEXProbe.h'
printf 'constinit rtl::FastPath Room{\n    "Room", "design note 1 of Room.h",\n    "Twin.Test"};\n' \
  >"$t"/plugin/Room.cpp
outcome "a plug-in path in no list" fail Room
printf 'constinit const std::array kPlugin{\n    &fastpath::Room,\n};\n' >"$t"/plugin/ValmoraFastPaths.cpp
printf '\n### The plug-in'"'"'s fast paths\n\n| `Room` | where | note | twin |\n' >>"$doc"
outcome "a plug-in path listed and documented" pass Room
printf 'constinit const std::array kEvery{\n    &fastpath::Probe,\n    &fastpath::Room,\n};\n' \
  >"$t"/engine/foundation/VEXFastPaths.cpp
outcome "a plug-in path in the engine's registry" fail Room

# The record of a run: a path passes where one test's fast run took it and
# the same test ran in plain mode.
tree "$t" 'design note 2 of VEXProbe.h'
rec=$scratch/record
rm -rf "$rec" && mkdir -p "$rec"
outcome "no record" fail record --taken "$rec"
printf 'fast\tran\t-\tprog --gtest_filter=A.*\nfast\ttaken\tProbe\tprog --gtest_filter=A.*\n' >"$rec"/1.paths
printf 'plain\tran\t-\tprog --gtest_filter=B.*\n' >"$rec"/2.paths
outcome "taken by a test that did not run in plain mode" fail Probe --taken "$rec"
printf 'plain\ttaken\tProbe\tprog --gtest_filter=B.*\n' >>"$rec"/2.paths
outcome "taken in the plain-mode run only" fail Probe --taken "$rec"
printf 'plain\tran\t-\tprog --gtest_filter=A.*\n' >"$rec"/3.paths
outcome "taken by the fast twin of a plain-mode test" pass Probe --taken "$rec"
exit $failed
