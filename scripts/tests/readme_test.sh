#!/usr/bin/env bash
# The README's command lines as a user copies them: a command that reads the system journal
# needs root, which the README asks for with sudo, so every such line in a shell block has it.
set -uo pipefail
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
bad=$(awk '/^```sh/ { in_sh = 1; next } /^```/ { in_sh = 0 }
           in_sh && /journalctl/ && !/sudo journalctl/ { print FILENAME ":" FNR ": " $0 }' "$readme")
[ -z "$bad" ] || { echo "FAIL: journalctl without sudo:"; echo "$bad"; exit 1; }
echo "the README's journal commands all use sudo"
