# Seeds of client messages to the test backend: procedure arguments one after another, a map of
# texts, and headers that claim more than the bytes hold.
# Usage: testbackend_messages_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x93\x01\xa2ab\xc3\x81\xa1k\xa1v' > "$corpus/values"
printf '\xdf\x93\x00\x81\x73' > "$corpus/lying_map"
printf '\x9e\xdd\xdd\xdd\xdd\xdd' > "$corpus/lying_array"
