# Seeds of the pushed versions: a game version text, a server version text, then a number where a
# text belongs followed by another text.
# Usage: game_version_push_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x00\x06\xa51.2.3\x01\x05\xa4srv1' > "$corpus/both"
printf '\x00\x01\x2a\x00\x04\xa3two' > "$corpus/number_then_text"
