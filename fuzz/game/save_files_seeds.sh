#!/usr/bin/env bash
# Seeds of the save files (the first byte picks the file: 0 settings, 1 progress): the defaults the
# game writes, a settings record with every range at its top and bytes after it, one binding past
# the pad buttons, a cut record, a progress record at the lessons' top and one past it.
# Usage: save_files_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
bytes() { printf "$(sed 's/../\\x&/g')"; }
# A settings record: magic and version, then (hexadecimal) bytes 8 to 18 (flag, window, volumes,
# online intro, delay and match, rules), 19 to 27 (spare, lobby, spare, icon family), the pad
# bindings, the key bindings and directions, byte 47, and anything after the record.
settings() { printf '00%s01000000%s%s%s%s%s%s' "$(printf MFGS | od -An -tx1 | tr -d ' \n')" "$@"; }
ordinary=(00000a0a01000103010101 000500000000000000 040506070a040506070a 2d2b1629153b3c3d3e 00)
settings "${ordinary[@]}" '' | bytes >"$corpus/settings_defaults"
settings 01010a0a01050107070707 ffffff07ff02000000 0c0c0c0c0c0c0c0c0c0c 636363636363636363 ff eeee |
  bytes >"$corpus/settings_top"
settings 00000a0a01000103010101 000500000000000000 0d0506070a040506070a 2d2b1629153b3c3d64 00 '' |
  bytes >"$corpus/settings_bad_binding"
settings 00000a0a0100 '' '' '' '' '' | bytes >"$corpus/settings_cut"
progress() { printf '01%s01000000%s' "$(printf MFGP | od -An -tx1 | tr -d ' \n')" "$1"; }
printf '%s' "$(progress 07ffffff)" | bytes >"$corpus/progress_top"
printf '%s' "$(progress 08000000)" | bytes >"$corpus/progress_past"
