#!/usr/bin/env bash
# Seeds of the match runner's scripts and command line (the first byte picks the form: 0 pads,
# 1 disc, 2 arguments apart at zero bytes, then the text of the --pads or --disc file): scripts
# with comments and blank lines, each disc form, a tick out of order, a value past its range, and
# command lines with every option, a bad value and a missing one.
# Usage: matchrun_scripts_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
printf '\x00# tick held1 held2 keyboard\n0 0 0 0\n\n5 10 2a ffffffff\n9 1 1 1\n' >"$corpus/pads"
printf '\x00 4 1 1 1\n3 1 1 1\n' >"$corpus/pads_out_of_order"
printf '\x00 7 1 1 100000000\n' >"$corpus/pads_word_too_wide"
printf '\x01# disc\n1 players -100 20 100 -20\n1 place 3 0 0 16 2 10 4 128 1 0\n40 toss 0 0 200 -50 900\n' >"$corpus/disc"
printf '\x011 place 62 0 0 0 0 0 0 0 0 0\n' >"$corpus/disc_state_past_range"
printf '\x012 toss 1 2 3\n' >"$corpus/disc_short_line"
printf '\x02--court\x003\x00--chars\x004,5\x00--control\x000,1\x00--mode\x002\x00--rules\x0090,15,2,3\x00--seed\x0077\x00--ticks\x00120\x00--pass\x00every:3\x00--sync\x00cycle\x00--rally\x00--pads\x00-\x000 1 2 3\n' >"$corpus/arguments"
printf '\x02--mode\x003\x00--sync\x004\x00' >"$corpus/arguments_sync_not_versus"
printf '\x02--disc\x00-\x00--court\x0013\x00--help\x00--ticks\x00' >"$corpus/arguments_bad"
printf '\x02--disc\x00-\x001 place 3 0 0 16 2 10 4 128 1 0\n' >"$corpus/arguments_disc"
