#!/usr/bin/env bash
# Seeds of the reliability layer's datagrams (the format is in raknet_datagrams_fuzz.cpp): a
# reliable ordered message, a message split in three, split counts of 2^26, 0xFFFFFFF0 and 0, an ACK
# of what was sent, an ACK of 199 ranges over the whole 24-bit space, a NAK of the whole space and
# one of a range upside down. Datagram fields: a flags byte (0x80 data, 0xc0 ACK, 0xa0 NAK), then
# for data the 24-bit datagram number and messages of a reliability byte (0x60 reliable ordered,
# 0x10 split), the bit length, the reliable and ordering numbers and channel and, when split, the
# part count, split id and part index; for ACK and NAK a range count and ranges of a
# min-equals-max byte, min and max. Usage: raknet_datagrams_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
bytes() { printf "$(sed 's/../\\x&/g')"; }
le16() { printf '%02x%02x' $(($1 & 0xff)) $((($1 >> 8) & 0xff)); }
le24() { printf '%02x%02x%02x' $(($1 & 0xff)) $((($1 >> 8) & 0xff)) $((($1 >> 16) & 0xff)); }
be16() { printf '%04x' $(($1 & 0xffff)); }
be32() { printf '%08x' $(($1 & 0xffffffff)); }
# datagram HEX...: each a length-prefixed datagram.
datagrams() { local d; for d in "$@"; do le16 $((${#d} / 2)); printf '%s' "$d"; done; }
# ordered NUMBER PAYLOAD [COUNT ID INDEX]: a data datagram of one reliable ordered message.
ordered() {
  local head=60 split=""
  [ $# -gt 2 ] && head=70 split="$(be32 "$3")$(be16 "$4")$(be32 "$5")"
  printf '80%s%s%s%s%s00%s%s' "$(le24 "$1")" "$head" "$(be16 $((${#2} * 4)))" "$(le24 "$1")" "$(le24 0)" "$split" "$2"
}
range() { printf '00%s%s' "$(le24 "$1")" "$(le24 "$2")"; }
{ printf '01'; datagrams "$(ordered 0 86010203)"; } | bytes >"$corpus/message"
{ printf '02'; datagrams "$(ordered 0 8601 3 1 0)" "$(ordered 1 0203 3 1 1)" "$(ordered 2 0405 3 1 2)"; } | bytes >"$corpus/split"
for count in $((1 << 26)) $((0xfffffff0)) 0; do
  { printf '01'; datagrams "$(ordered 0 86010203 "$count" 7 0)" "$(ordered 1 86010203)"; } | bytes >"$corpus/split_count_$count"
done
{ printf '0b'; datagrams "c0$(be16 1)01$(le24 0)" "c0$(be16 1)$(range 1 4)"; } | bytes >"$corpus/ack_sent"
{ printf '03'; datagrams "c0$(be16 199)$(for ((i = 0; i < 199; i++)); do range 0 $((0xfffffe)); done)"; } | bytes >"$corpus/ack_forged"
{ printf '03'; datagrams "a0$(be16 1)$(range 0 $((0xffffff)))" "$(ordered 0 86)"; } | bytes >"$corpus/nak_whole_space"
{ printf '03'; datagrams "a0$(be16 1)$(range 9 2)"; } | bytes >"$corpus/nak_upside_down"
