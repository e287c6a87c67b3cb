# Seeds for the host information fuzz target: a host, a client with a token, two elements, an integer flag.
# Usage: host_infos_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x93\xa0\xc3\xa5alice' > "$corpus/host"
printf '\x93\xa6token1\xc2\xa5alice' > "$corpus/client"
printf '\x92\xa0\xc3' > "$corpus/short"
printf '\x93\xa0\x01\xa0' > "$corpus/integer"
