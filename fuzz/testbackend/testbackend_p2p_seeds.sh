#!/usr/bin/env bash
# Seeds of the test backend's P2P side (the format is in testbackend_p2p_fuzz.cpp): a pairing in
# relay mode, a direct one whose answers name endpoints (then a close by the client), one direct
# then relay, refused tokens, and a relayed message of an unknown session.
# Usage: testbackend_p2p_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
bytes() { printf "$(sed 's/../\\x&/g')"; }
# answer KIND HEX: the next answer (0 value, 1 completion, 2 error).
answer() { printf 'ff%02x%02x%s' "$1" $((${#2} / 2)) "$2"; }
# A msgpack array of the texts "127.0.0.1|4000N".
endpoints="92$(printf '127.0.0.1|40001' | od -An -tx1 | tr -d ' \n' | sed 's/^/af/')$(printf '127.0.0.2|5' | od -An -tx1 | tr -d ' \n' | sed 's/^/ab/')"
{ printf '0104'; for i in 1 2 3 4 5 6 7 8; do answer 1 ''; done; } | bytes >"$corpus/relay_pairing"
{
  printf '0004'
  answer 1 ''; answer 1 ''; answer 0 "$endpoints"; answer 0 "$endpoints"
  for i in 1 2 3 4 5 6 7 8; do answer 0 c3; answer 1 ''; done
  printf '0602c400'
} | bytes >"$corpus/direct_pairing_closed"
{ printf '0204'; answer 1 ''; answer 1 ''; answer 0 "$endpoints"; answer 0 c0; answer 2 a178; } | bytes >"$corpus/direct_then_relay"
{ printf '00'; printf '0503a2787800'; printf '0100'; printf '0503ddffffff'; } | bytes >"$corpus/refused_tokens"
{ printf '01'; printf '0716'; printf '3ac410%s0102c0' "$(printf '22%.0s' {1..16})"; } | bytes >"$corpus/relay_unknown_session"
