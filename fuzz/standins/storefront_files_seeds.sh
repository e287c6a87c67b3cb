# Seeds of the storefront stand-in's files: a stats file with a stat, an achievement, a value out
# of range and a cut-off last line.
# Usage: storefront_files_seeds.sh CORPUS_FOLDER
corpus="$1"
printf 'MF2STATS 1\nstat wins 12\nach first_win 1\nstat big 4294967296\nstat cut' > "$corpus/stats"
