#!/usr/bin/env bash
# The design-note check on a small tree built in a scratch folder: each
# planted citation passes when its note exists where it says and fails, named
# with its file, when the note or the file does not. The real tree is never
# touched.
#   check-design-notes-test.sh PATH-TO-check-design-notes
set -euo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# A header with notes 1, 2 and 2a, a class of its own, and a source beside it;
# a second header without notes.
base_tree() {
  local t=$1
  rm -rf "$t" && mkdir -p "$t"/engine/storage "$t"/engine/sql
  cat >"$t"/engine/storage/VEXPage.h <<'H'
// Pages.
//
// Design notes
//   1. One.
//   2. Two,
//      over two lines.
//   2a. A sub-note.
//
// Threads: any.
class TVEXPageManager {};
//   3. Not a note: outside the list.
H
  printf '// Pages.\nint Page();\n' >"$t"/engine/storage/VEXPage.cpp
  printf '// Plain.\nclass TVEXPlain {};\n' >"$t"/engine/sql/VEXPlain.h
}

# expect NAME FILE TEXT OUTCOME: appends the comment TEXT to FILE of a fresh
# tree and expects the check to pass or to fail naming FILE.
expect() {
  local name=$1 file=$2 text=$3 outcome=$4 t="$scratch/tree" out rc
  base_tree "$t"
  printf '%s\n' "$text" >>"$t/$file"
  set +e
  out=$("$check" "$t" 2>&1)
  rc=$?
  set -e
  if [[ $outcome == pass && $rc -ne 0 ]]; then
    echo "FAIL $name: expected to pass, got: $out"
    failed=1
  elif [[ $outcome == fail && ($rc -ne 1 || $out != *"$file:"*) ]]; then
    echo "FAIL $name: expected a report on $file, got rc $rc: $out"
    failed=1
  else
    echo "ok   $name"
  fi
}

S=engine/sql/VEXPlain.h
P=engine/storage/VEXPage.cpp
expect "no citation"                $S '// Nothing cited.'                                   pass
expect "of a header"                $S '// (design note 2 of VEXPage.h)'                     pass
expect "header first"               $S '// (VEXPage.h, design note 2a)'                      pass
expect "of a bare name"             $S '// (design note 1 of VEXPage)'                       pass
expect "of a class"                 $S "// (TVEXPageManager's design note 1)"                pass
expect "broken over lines"          $S $'// as design note 2 of\n// VEXPage.h says'         pass
expect "notes and"                  $S '// (design notes 1 and 2 of VEXPage.h)'              pass
expect "own header from its source" $P '// (design note 2)'                                  pass
expect "a number not in the list"   $S '// (design note 3 of VEXPage.h)'                     fail
expect "a range past the list"      $S '// (design notes 1 to 3 of VEXPage.h)'               fail
expect "a sub-note not in the list" $S '// (VEXPage.h design note 2b)'                       fail
expect "a file that is not"         $S '// (design note 1 of VEXPages.h)'                    fail
expect "own file without notes"     $S '// (design note 1)'                                  fail
expect "a class without notes"      $P "// (TVEXPlain's design note 1)"                      fail
exit $failed
