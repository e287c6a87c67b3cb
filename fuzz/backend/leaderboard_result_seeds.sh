# Seeds for the leaderboard reply fuzz target: a page of one full row, a short reply.
# Usage: leaderboard_result_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x95\xa1b\x91\x92\x03\x94\xa2u1\x82\xa3MMR\xcd\x04\xb0\xa9WinStreak\x03\xcd\x30\x39\x82\xa4Name\xa3Ann\xabPlatformIds\x81\xa1s\xa2s1\xa0\xa0\x2a' > "$corpus/page"
printf '\x92\xa1b\x90' > "$corpus/short"
