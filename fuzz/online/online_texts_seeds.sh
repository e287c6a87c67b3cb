# Seeds of the layer's texts: a settings file with comments, spaces and a known key, a file with an
# unknown key, each followed by a Base64 text.
# Usage: online_texts_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '# local\n  endpoint.1 =  http://127.0.0.1:8080 \r\n\n\0bWVtYmVyIGRhdGE=' > "$corpus/settings"
printf 'no such key = 1\n\0not base64!' > "$corpus/unknown_key"
