# Seeds of the server's answer to a match report: a whole answer, a short one, one with changes at
# the ends of 32 bits, and one whose items have the wrong types.
# Usage: session_score_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x96\xa2ok\x05\xa1a\xfb\xa1b\xa1c' > "$corpus/whole"
printf '\x92\xa0\x0a' > "$corpus/short"
printf '\x94\xa0\xce\x7f\xff\xff\xff\xa0\xd2\x80\x00\x00\x00' > "$corpus/extremes"
printf '\x94\x01\xa1x\xc3\x90' > "$corpus/wrong_types"
