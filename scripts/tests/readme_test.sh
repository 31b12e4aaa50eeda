#!/usr/bin/env bash
# The README's command lines as a user copies them: a command that reads the system journal
# needs root, which the README asks for with sudo, so every such line in a shell block has it.
set -uo pipefail
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
bad=$(awk '/^```sh/ { in_sh = 1; next } /^```/ { in_sh = 0 }
           in_sh && /journalctl/ && !/sudo journalctl/ { print FILENAME ":" FNR ": " $0 }' "$readme")
[ -z "$bad" ] || { echo "FAIL: journalctl without sudo:"; echo "$bad"; exit 1; }
echo "the README's journal commands all use sudo"

# What gets installed, as the README's "Installing" and its Layout table name it, and as the
# package's description does: every program and every systemd unit the build installs.
top="$(dirname "$readme")"
programs=$(sed -n 's/^set(dtcview_programs \(.*\))$/\1/p' "$top/man/CMakeLists.txt")
units=$(cd "$top/service" && ls | sed -n 's/^\(.*\.service\)\(\.in\)\{0,1\}$/\1/p')
[ -n "$programs" ] && [ -n "$units" ] || { echo "FAIL: no programs or units found"; exit 1; }
installing=$(awk '/^## Installing/ { on = 1; next } /^## / { on = 0 } on' "$readme")
layout_service=$(grep '^| `service/` |' "$readme")
description=$(awk '/CPACK_PACKAGE_DESCRIPTION "/ { on = 1 } on { print } on && /"\)$/ { exit }' \
  "$top/cmake/Packaging.cmake")
missing=""
for p in $programs; do
  grep -q "\`$p\`" <<<"$installing" || missing+=" Installing:$p"
  grep -qw "$p" <<<"$description" || missing+=" package-description:$p"
done
for u in $units; do
  grep -q "\`$u\`" <<<"$installing" || missing+=" Installing:$u"
  grep -q "$u" <<<"$layout_service" || missing+=" Layout:$u"
done
[ -z "$missing" ] || { echo "FAIL: not named:$missing"; exit 1; }
echo "Installing, the Layout table and the package description name every program and unit"
