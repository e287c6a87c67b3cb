# Seeds of the layer's Base64 texts: member data, a settings document with a blob and a peer's
# session id, each well formed; then texts that are not Base64, cut short or padded wrongly.
# Usage: online_base64_seeds.sh CORPUS_FOLDER
corpus="$1"
printf 'aGVsbG8=\0{"blob":"AAEC/w=="}\0AAECAwQFBgcICQoLDA0ODw==' > "$corpus/well_formed"
printf '@@not base64@@\0{"blob":"=="}\0AAEC' > "$corpus/malformed"
printf 'aGVsbG8\0{"blob":12}\0AAECAwQFBgcICQoLDA0ODw=' > "$corpus/unpadded"
printf '\xff\x00\x01binary' > "$corpus/binary"
