# Seeds for the finder update fuzz target: a found game with appended data, a failure with and
# without a reason, a cancellation and a progress value.
# Usage: finder_update_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x03\xa3tok\x91\xa2u1' > "$corpus/found"
printf '\x04\xa3why' > "$corpus/failed"
printf '\x04' > "$corpus/failed_bare"
printf '\x05' > "$corpus/cancelled"
printf '\x01' > "$corpus/progress"
