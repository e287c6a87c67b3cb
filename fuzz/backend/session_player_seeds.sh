# Seeds for the player record fuzz target: a full record, a short one and the server's.
# Usage: session_player_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x94\xa2u1\x02\xa1d\xc3' > "$corpus/full"
printf '\x93\xa2u2\x03\xc0' > "$corpus/short"
printf '\x94\xa6server\x07\xa0\xc2' > "$corpus/server"
