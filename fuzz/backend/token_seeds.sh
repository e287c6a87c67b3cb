# Seeds for the token fuzz target: a token with a few fields, the same quoted, an endpoint document
# around it, and a server version. Usage: token_seeds.sh CORPUS_FOLDER
corpus="$1"
token='hadTY2VuZUlkrWF1dGhlbnRpY2F0b3KnVmVyc2lvbgOpRW5kcG9pbnRzgaZyYWtuZXSuMTAuMC4wLjE6MzAwMDCpQWNjb3VudElko2FjY6tBcHBsaWNhdGlvbqNhcHA=-sig'
printf '%s' "$token" > "$corpus/token"
printf '"%s"' "$token" > "$corpus/quoted"
printf '{"token":"%s","encryption":{"algorithm":"aes256","key":"a2V5","mode":"GCM","token":"t"},"endpoints":{"raknet":["a:1","b:2"]}}' \
  "$token" > "$corpus/document"
printf '7.1.2.45-beta' > "$corpus/version"
