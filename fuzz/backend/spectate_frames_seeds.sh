# Seeds for the spectator frames fuzz target: a pushed list with origin, one without, and stored lists.
# Usage: spectate_frames_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x00\x91\x94\x03\x07\xc4\x01\xff\xc4\x100123456789abcdef' > "$corpus/pushed"
printf '\x00\x92\x93\x01\x02\xa0\x94\x01\x02\xa1x\xc0' > "$corpus/short"
printf '\x01\x91\x92\x00\x91\x93\x03\x07\xc4\x00' > "$corpus/stored"
