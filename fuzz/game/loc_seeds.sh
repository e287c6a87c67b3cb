#!/usr/bin/env bash
# Small text tables in the content generator's layout ("text.bin": key count, sorted hashes,
# language count, a directory of 8-byte codes and block sizes, then each block's offsets and
# strings): three keys in three languages, every language with one key, a block whose offset
# leaves its strings and one without the closing zero, and a directory claiming more than is there.
# Usage: loc_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
le() { local i; for ((i = 0; i < 4; i++)); do printf '%02x' $((($1 >> (8 * i)) & 0xff)); done; }
text() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; printf '00'; }
code() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; local i; for ((i = ${#1}; i < 8; i++)); do printf '00'; done; }
bytes() { printf "$(sed 's/../\\x&/g')"; }
# table "hash..." "code:string|string..."...: the keys, then one language per argument.
table() {
  local hashes=($1) h l; shift
  le "${#hashes[@]}"
  for h in "${hashes[@]}"; do le "$h"; done
  le $#
  local blocks=()
  for l in "$@"; do
    local strings offsets="" area="" s
    IFS='|' read -r -a strings <<<"${l#*:}"
    for s in "${strings[@]}"; do offsets+="$(le $((${#area} / 2)))"; area+="$(text "$s")"; done
    blocks+=("$offsets$area")
    code "${l%%:*}"; le $(((${#offsets} + ${#area}) / 2))
  done
  printf '%s' "${blocks[@]}"
}
table "17 4660 305419896" "en_US:Play|Options|Quit" "fr_FR:Jouer|Options|Quitter" "ja_JP:A|B|C" | bytes >"$corpus/three"
all=""
for l in en_US fr_FR it_IT de_DE es_ES pt_BR ru_RU zh_TW zh_CN ja_JP ko_KR uk_UA; do all+=" $l:$l"; done
# shellcheck disable=SC2086
table "99" $all | bytes >"$corpus/every_language"
{ le 1; le 7; le 2; code en_US; le 8; code xx_XX; le 5; le 200; printf '4142434400'; le 0; printf '41'; } | bytes >"$corpus/bad_blocks"
{ le 2; le 1; le 2; le 1; code en_US; le 4000000000; } | bytes >"$corpus/lying_directory"
