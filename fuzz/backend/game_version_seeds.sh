# Seeds for the version verdict fuzz target. Usage: game_version_seeds.sh CORPUS_FOLDER
corpus="$1"
printf 'Login failed : badGameVersion?serverVersion=2.0.0.0' > "$corpus/verdict"
printf 'badGameVersion?a=b&serverVersion=3&c' > "$corpus/query"
