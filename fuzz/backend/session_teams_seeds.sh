# Seeds for the teams fuzz target: one team with a group and a member, and a team without groups.
# Usage: session_teams_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x91\x92\xa1t\x91\x93\xa1g\x81\xa1k\x93\xc4\x01\x01\xa1a\xa1b\xa0' > "$corpus/team"
printf '\x91\x91\xa4solo' > "$corpus/bare"
