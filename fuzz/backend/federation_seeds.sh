# Seeds for the federation fuzz target: a document and scene references. Usage: federation_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '{"current":{"id":"c1","endpoints":["http://a:1"],"tags":[]},"clusters":[{"id":"c2","endpoints":[],"tags":["t"]}]}' > "$corpus/document"
printf 'scene:/c1/acc/app/lobby' > "$corpus/uri"
printf 'scene://acc/app/' > "$corpus/short"
