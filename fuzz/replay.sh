#!/usr/bin/env bash
# The replay test of one fuzz target: seeds a fresh corpus as scripts/fuzz does, with the four
# smallest content files of the target's kind (of at most 1 MiB) so that the test stays short, and
# runs the target's replay driver over it.
# Usage: fuzz/replay.sh DRIVER TARGET CORPUS_FOLDER [CONTENT_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=table.sh
. "$root/fuzz/table.sh"
rm -rf "$3"
fuzz_seed "$2" "$3" "${4:-$root/data}" 1048576 4
exec "$1" "$3"
