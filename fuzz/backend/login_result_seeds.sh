# Seeds for the login answer fuzz target: a full acceptance, a short one and a refusal.
# Usage: login_result_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x96\xa0\xc3\xa1A\xa3Ann\x81\xa4test\xa1A\x80' > "$corpus/accepted"
printf '\x92\xa0\xc3' > "$corpus/short"
printf '\x92\xa4nope\xc2' > "$corpus/refused"
