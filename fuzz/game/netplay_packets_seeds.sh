#!/usr/bin/env bash
# Seeds of the net-play channel feed (netplay_peer_fuzz.h): a leading byte (bit 0 the channel, bit 1
# a bad check on the last packet), then packets apart at 0xff bytes. One message of every kind with
# the body its family takes, on either channel; a join followed by what a match sends (clock, picks,
# inputs, hashes, a scheduled message, a result); the watcher's match messages; a cut and a lying
# input run. Usage: netplay_packets_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
le() { local v=$1 n=$2 i; for ((i = 0; i < n; i++)); do printf '%02x' $(((v >> (8 * i)) & 0xff)); done; }
# A message of kind $1 with the body $2 (hexadecimal): its length and kind, then the body.
msg() { le $((4 + ${#2} / 2)) 2; le "$1" 2; printf '%s' "$2"; }
bytes() { printf "$(sed 's/../\\x&/g')"; }
# The body lengths of kinds 0 to 30 (9 and 12, 27 have bodies of their own below).
lengths=(0 4 8 0 0 2 2 8 8 - 8 8 - 2 4 2 2 1 2 1 4 8 0 4 2 4 2 - 8 4 0)
for kind in "${!lengths[@]}"; do
  [ "${lengths[$kind]}" = - ] && continue
  body="$(for ((i = 0; i < lengths[kind]; i++)); do printf '%02x' $(((kind + i) % 7)); done)"
  for channel in 00 01; do
    { printf '%s' "$channel"; msg "$kind" "$body"; } | bytes >"$corpus/kind_${kind}_$channel"
  done
done
join="$(msg 1 "$(le $((0x01010100)) 4)")"
runs() { le "$2" 4; le "$3" 4; local i; for ((i = 0; i < $3; i++)); do le $((i + 1)) 4; printf '0203'; done; }
inputs="$(msg 12 "$(runs 12 1 3)")"
scheduled="$(msg 9 "$(le 1 4)$(le 40 4)$(le 6 2)$(msg 13 0700)")"
{
  printf '00'
  printf '%sff' "$join" "$(msg 3 '')" "$(msg 10 "$(le $((0x3f000000)) 4)$(le $((0x3c000000)) 4)")" \
    "$(msg 14 01020304)" "$(msg 15 0101)" "$(msg 17 01)" "$(msg 19 01)" "$inputs" "$scheduled" \
    "$(msg 21 "$(le 1 4)$(le 12345 4)")" "$(msg 21 "$(le 2 4)$(le 6789 4)")"
  msg 20 "$(le 1 4)"
} | bytes >"$corpus/match"
{
  printf '01'
  printf '%sff' "$(msg 24 0500)" "$(msg 25 00000003)" "$(msg 26 0102)" "$(msg 27 "$(runs 27 0 2)")"
  msg 28 "$(le 600 4)0100"
} | bytes >"$corpus/watched_match"
{ printf '02%sff' "$join"; msg 12 "$(le 1 4)$(le 1000 4)0100000002"; } | bytes >"$corpus/lying_runs"
{ printf '00'; msg 21 "$(le 1 4)" | cut -c1-10; } | bytes >"$corpus/cut"
