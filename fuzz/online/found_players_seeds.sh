# Seeds of the found game's player list: two whole entries, a short one, and an entry with a
# number of the wrong sign.
# Usage: found_players_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x92\x9c\xa2u1\xa3ann\x05\xa0\x01\x02\x03\x04\x05\x06\xaastorefront\xa47656\x92\xa2u2\xa3bob' > "$corpus/two"
printf '\x91\x93\xa2u1\xa0\xff' > "$corpus/negative"
