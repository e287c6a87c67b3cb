# Seeds for the friend notification fuzz target: an add and a removal.
# Usage: friend_notification_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x92\x93\xa2k1\x00\x95\xa3p01\x01\x02\x91\xa1a\x81\xa1x\xa1y\x92\xa2k2\x01' > "$corpus/add_remove"
