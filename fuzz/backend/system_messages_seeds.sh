#!/usr/bin/env bash
# Seeds for system_messages: one input per reader (the first byte picks 134, 135, 137, 138, 139).
set -euo pipefail
out="$1"
printf '\x00\x01\x01\x00\xa3abc' >"$out/request"
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x42\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$out/sealed"
printf '\x02\x01\x00\x01' >"$out/next"
printf '\x03\x01\x00\x00' >"$out/complete"
printf '\x04\x01\x00\xa4oops' >"$out/error"
