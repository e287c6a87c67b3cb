#!/usr/bin/env bash
# Small scoreboard files in the content generator's layout ("dotmatrix.dmc": 4 bytes, the animation
# count, 12-byte entries of data offset, steps, width, height and loop, then each animation's step
# list of tick and image bytes and its images): two animations that play and loop, one wider than
# the board, entries whose step lists or images leave the data, and a count the file cannot hold.
# Usage: dmx_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
le16() { printf '%02x%02x' $(($1 & 0xff)) $((($1 >> 8) & 0xff)); }
le32() { le16 $(($1 & 0xffff)); le16 $((($1 >> 16) & 0xffff)); }
entry() { le32 "$1"; le16 "$2"; le16 "$3"; le16 "$4"; le16 "$5"; }
pixels() { local i; for ((i = 0; i < $1; i++)); do printf '%02x' $(((i * 37) & 0xff)); done; }
bytes() { printf "$(sed 's/../\\x&/g')"; }
{
  printf '444d5801'; le32 2
  entry 0 2 4 3 1; entry 28 1 8 2 0
  printf '02000301'; pixels 24
  printf '0100'; pixels 16
} | bytes >"$corpus/two"
{ printf '444d5801'; le32 1; entry 0 3 200 2 1; printf '000001000200'; pixels 1200; } | bytes >"$corpus/wider"
{
  printf '444d5801'; le32 4
  entry 0 0 4 4 0; entry 2 1 4 4 0; entry 1000 1 1 1 0; entry 0 1 65535 65535 1
  printf '0009'; pixels 20
} | bytes >"$corpus/outside"
{ printf '444d5801'; le32 $((0x10000000)); entry 0 1 1 1 0; printf '000000'; } | bytes >"$corpus/lying_count"
