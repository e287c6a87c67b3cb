#!/usr/bin/env bash
# Small PNG pictures, as the content generator writes them (one IDAT of a zlib stream; stored
# blocks here, so that no compressor is needed) in every colour type and depth the decoder turns
# into RGBA: grey, RGB, palette with transparency, grey with alpha, RGBA, 16-bit, 1-bit and an
# interlaced one; and one whose rows are cut short. Usage: tex_png_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
be32() { printf '%08x' $(($1 & 0xffffffff)); }
bytes() { printf "$(sed 's/../\\x&/g')"; }
crc32() {  # of the hexadecimal bytes $1
  local c=$((0xffffffff)) i k
  for ((i = 0; i < ${#1}; i += 2)); do
    c=$((c ^ 0x${1:i:2}))
    for ((k = 0; k < 8; k++)); do c=$(((c >> 1) ^ (0xedb88320 & -(c & 1)))); done
  done
  be32 $((c ^ 0xffffffff))
}
adler32() {
  local a=1 b=0 i
  for ((i = 0; i < ${#1}; i += 2)); do a=$(((a + 0x${1:i:2}) % 65521)); b=$(((b + a) % 65521)); done
  be32 $(((b << 16) | a))
}
chunk() { be32 $((${#2} / 2)); printf '%s%s' "$1" "$2"; crc32 "$1$2"; }
# png WIDTH HEIGHT DEPTH COLOUR INTERLACE ROWS [EXTRA_CHUNKS]: ROWS is the filtered rows' bytes.
png() {
  local n=$((${#6} / 2)) stored
  stored="01$(printf '%02x%02x' $((n & 0xff)) $((n >> 8)))$(printf '%02x%02x' $((~n & 0xff)) $(((~n >> 8) & 0xff)))$6"
  printf '89504e470d0a1a0a'
  chunk 49484452 "$(be32 "$1")$(be32 "$2")$(printf '%02x%02x0000%02x' "$3" "$4" "$5")"
  printf '%s' "${7:-}"
  chunk 49444154 "7801$stored$(adler32 "$6")"
  chunk 49454e44 ""
}
png 1 1 8 6 0 '00ff8000c0' | bytes >"$corpus/rgba_1x1"
png 2 2 8 0 0 '00104001ff20' | bytes >"$corpus/grey_2x2"
png 3 1 8 2 0 '02ff000000ff000000ff' | bytes >"$corpus/rgb_up_filter"
png 4 2 2 3 0 '001b04e4' "$(chunk 504c5445 ff000000ff000000ffffffff)$(chunk 74524e53 ff80)" |
  bytes >"$corpus/palette_2bit"
png 2 1 8 4 0 '03ff8020ff' | bytes >"$corpus/grey_alpha_average"
png 2 2 16 6 0 "04$(printf '1234%.0s' {1..8})00$(printf 'abcd%.0s' {1..8})" | bytes >"$corpus/rgba16_paeth"
png 9 1 1 0 0 '00aa80' | bytes >"$corpus/grey_1bit"
png 3 3 8 0 1 '000100020003040005000600070809' | bytes >"$corpus/interlaced"
png 4 4 8 2 0 '0001020304' | bytes >"$corpus/rows_cut"
