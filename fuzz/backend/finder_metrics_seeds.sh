# Seeds for the finder metrics fuzz target: one counter, and a counter too large for 32 bits.
# Usage: finder_metrics_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x81\xa5count\x01' > "$corpus/count"
printf '\x81\xa5count\xcf\x00\x00\x00\x01\x00\x00\x00\x00' > "$corpus/wide"
