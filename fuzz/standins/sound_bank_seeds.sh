#!/usr/bin/env bash
# Small sound banks in the content generator's layout: a strings bank ("MFAS": names with their
# path ids) and a sample bank ("MFAB": buses, then events of bus, flags, volume, parameters, rate
# and samples), each whole, and each with a field past its range or a sample count beyond its bytes.
# Usage: sound_bank_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
le8() { printf '%02x' $(($1 & 0xff)); }
le32() { local i; for ((i = 0; i < 4; i++)); do le8 $(($1 >> (8 * i))); done; }
bytes() { printf "$(sed 's/../\\x&/g')"; }
# The path id of a name, as the audio stand-in hashes it (FNV-1a, 32 bits).
path_id() {
  local h=2166136261 i c
  for ((i = 0; i < ${#1}; i++)); do
    printf -v c '%d' "'${1:i:1}"
    h=$((((h ^ c) * 16777619) & 0xffffffff))
  done
  echo "$h"
}
name() { le32 "$(path_id "$1")"; le8 ${#1}; printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# event ID BUS FLAGS VOLUME_BITS PARAMS RATE COUNT: the fields and COUNT samples.
event() {
  le32 "$1"; le8 "$2"; le8 "$3"; le32 "$4"; le8 "$5"; le32 "$6"; le32 "$7"
  local i; for ((i = 0; i < $7; i++)); do le8 $((i * 4099)); le8 $((i * 4099 >> 8)); done
}
{ printf '4d464153'; le32 1; le32 3; name bus:/; name event:/ui/select; name event:/match/goal; } | bytes >"$corpus/strings"
{ printf '4d464153'; le32 1; le32 1; le32 7; le8 4; printf '61626364'; } | bytes >"$corpus/strings_wrong_id"
one=$((0x3f800000))
{
  printf '4d464142'; le32 1; le32 2; le32 11; le32 22; le32 2
  event 101 0 0 "$one" 0 22050 6; event 102 1 1 $((0x3f000000)) 2 48000 3
} | bytes >"$corpus/samples"
{ printf '4d464142'; le32 1; le32 1; le32 11; le32 1; event 101 3 0 "$one" 9 4000 0; } | bytes >"$corpus/samples_out_of_range"
{ printf '4d464142'; le32 1; le32 0; le32 1; le32 101; le8 0; le8 0; le32 "$one"; le8 0; le32 8000; le32 80000; printf '0100'; } | bytes >"$corpus/samples_cut"
