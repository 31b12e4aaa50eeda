#!/usr/bin/env bash
# scripts/setup.sh's lists: --list prints them and installs nothing; each list installs just its
# own packages; only the arm64 list adds the arm64 architecture. apt-get, dpkg and sudo are
# stand-ins that log their calls, and dpkg-query finds nothing installed.
set -uo pipefail
setup="$(cd "$(dirname "$0")/.." && pwd)/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get dpkg; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
stubbed() { PATH="$work/bin:$PATH" bash "$setup" "$@"; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }

declare -A listed
for list in demo test arm64; do
  : >"$work/calls"
  listed[$list]=$(stubbed --list "$list") || fail "--list $list ends with $?"
  [ -s "$work/calls" ] && fail "--list $list called: $(cat "$work/calls")"
  [ -n "${listed[$list]}" ] || fail "--list $list prints nothing"
  grep -q ' ' <<<"${listed[$list]}" && fail "--list $list: not one package a line"
done
has() { grep -qx -- "$2" <<<"${listed[$1]}"; }

# The demo builds and runs dtcview and ebcmsim, and no more.
for p in cmake ninja-build g++ libncurses-dev gettext; do has demo "$p" || fail "demo lacks $p"; done
for p in chromium qemu-system-x86 clang mmdebstrap libboost1.81-dev libcairo2-dev libgtest-dev; do
  has demo "$p" && fail "demo installs $p"
done
# The test command installs the rest: all of the demo, the bench and the browser.
while read -r p; do has test "$p" || fail "test lacks the demo's $p"; done <<<"${listed[demo]}"
for p in chromium libgtest-dev qemu-system-x86 mmdebstrap; do has test "$p" || fail "test lacks $p"; done
# The cross toolchain only where the arm64 package is built.
for list in demo test; do has "$list" crossbuild-essential-arm64 && fail "$list holds the cross toolchain"; done
has arm64 crossbuild-essential-arm64 || fail "arm64 lacks the cross toolchain"

for list in demo test arm64; do
  : >"$work/calls"
  stubbed "$list" >"$work/out" 2>&1 || fail "setup.sh $list ends with $?: $(cat "$work/out")"
  installed=$(sed -n 's/^apt-get .*install .*--no-install-recommends //p' "$work/calls" | tr ' ' '\n')
  [ "$installed" = "${listed[$list]}" ] || fail "setup.sh $list installs: $installed"
  grep -q "^setup: installing " "$work/out" || fail "setup.sh $list does not say what it installs"
  if grep -q -- "--add-architecture" "$work/calls"; then
    [ "$list" = arm64 ] || fail "setup.sh $list adds a foreign architecture"
  else
    [ "$list" != arm64 ] || fail "setup.sh arm64 does not add the arm64 architecture"
  fi
done
stubbed --list nothing >/dev/null 2>&1 && fail "an unknown list is accepted"
[ "$failed" -eq 0 ] && echo "setup lists: all checks passed"
exit "$failed"
