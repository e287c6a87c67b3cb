# Seeds for the storefront operations' arguments: a friend count, a lobby to create with its data,
# a lobby to join, and the empty array a join refuses.
# Usage: steam_operations_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x0a' > "$corpus/friends"
printf '\x94\x01\x08\xc3\x81\xaepartyDataToken\xa4pdt1' > "$corpus/create"
printf '\x91\xcf\x01\x10\x00\x00\x00\x00\x00\x01' > "$corpus/join"
printf '\x90' > "$corpus/join_empty"
