# Seeds for the user procedures fuzz target: an operation with its argument, an unknown one and a
# renewal. Usage: user_procedures_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x00\xa2o1\xa4echo\xa1s' > "$corpus/operation"
printf '\x00\xa2o1\xa4nope' > "$corpus/unknown"
printf '\x01\xaastorefront' > "$corpus/renewal"
