#!/usr/bin/env bash
# English is found wherever the programs run: from the build tree, from a `cmake --install`
# into a prefix of its own, and not at all once the installed catalogue is removed, which one
# line says, the run staying German. dtcdump stands for every program (they share the lookup);
# the environment is emptied, so nothing but the program's own place can point at the catalogue.
#   catalogue_found_test.sh BUILD_DIR DTCDUMP_IN_BUILD_TREE
set -uo pipefail
build=$1 dtcdump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# One record: the reply header, slot 1 holding DTC 21, the rest empty.
printf '\xF9\x78\x01\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x21\xFF\xFF\xFF\xFF\xFC\xFF\xFF\xFF\xFF\xF0\xFF\xFF\xFF\xFF\xFE\xFF\xFF\xFF\xFF\x21\x41\x10\xFE\x00' \
  >"$work/abs_4.dat"

# english PROGRAM WHERE: the program's text output is English, with nothing on standard error.
english() {
  local out
  out=$(env -i "$1" --lang en "$work/abs_4.dat" 2>"$work/err") || fail "$2: exit status $?"
  grep -q "^No:1 " <<<"$out" && grep -q "^  occurred 3 times$" <<<"$out" ||
    fail "$2: not English: $(head -n 3 <<<"$out")"
  [ -s "$work/err" ] && fail "$2: said on standard error: $(cat "$work/err")"
}

english "$dtcdump" "the build tree"

prefix="$work/any folder/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
english "$prefix/bin/dtcdump" "an install prefix"

rm "$prefix/share/locale/en/LC_MESSAGES/dtcview.mo"
out=$(env -i "$prefix/bin/dtcdump" --lang en "$work/abs_4.dat" 2>"$work/err") ||
  fail "without the catalogue: exit status $?"
grep -q "^Nr:1 " <<<"$out" && grep -q "^  3 mal aufgetreten$" <<<"$out" ||
  fail "without the catalogue: not German: $(head -n 3 <<<"$out")"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^dtcdump: no English catalogue (dtcview.mo) in .*$prefix/share/locale.*: the texts stay German$" "$work/err" ||
  fail "without the catalogue, standard error was not the one line: $(cat "$work/err")"

[ "$failed" -eq 0 ] && echo "the catalogue is found wherever the programs run"
exit "$failed"
