#!/usr/bin/env bash
# The layering check on small trees: each wrong include is found and named, allowed ones pass.
# Usage: check_includes_test.sh <path of scripts/check_includes>
set -uo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# expect CASE STATUS [TEXT]: runs the check on $work/CASE; the exit status must be STATUS and,
# when TEXT is given, the output must contain it.
expect() {
  local name="$1" want="$2" text="${3:-}" out got
  out="$("$check" "$work/$name" 2>&1)"; got=$?
  if [ "$got" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAIL $name: status $got (want $want), output: $out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
# put CASE FILE LINE: writes one source line into a case's tree.
put() { mkdir -p "$work/$1/$(dirname "$2")"; printf '%s\n' "$3" >>"$work/$1/$2"; }

# Allowed: engine -> engine/platform/netplay, match -> engine/match, modes -> anything.
put clean game/engine/a.cpp '#include "engine/b.h"'
put clean game/engine/a.cpp '#include "netplay/svc.h"'
put clean game/engine/b.h '#include <cstdint>'
put clean game/match/m.cpp '#include "match/match.h"'
put clean game/match/m.cpp '#include "engine/sprite.h"'
put clean game/match/m.cpp '// #include "modes/menu_main.h" is only a comment'
put clean game/modes/x.cpp '#include "match/match.h"'
put clean game/modes/x.cpp '#include "modes/menu_main.h"'
expect clean 0

put engine_match game/engine/sprite.cpp '#include "match/court.h"'
expect engine_match 1 'game/engine/sprite.cpp:1:#include "match/court.h"'
put engine_mode game/engine/title.h '  #  include <modes/menu_main.h>'
expect engine_mode 1 'game/engine/title.h:1:'
put match_mode game/match/match_end.cpp '#include "engine/log.h"'
put match_mode game/match/match_end.cpp '#include "../modes/arcade_tally.h"'
expect match_mode 1 'game/match/match_end.cpp:2:'
put rooted game/match/plr.cpp '#include "game/modes/arcade_dog.h"'
expect rooted 1 'game/match/plr.cpp:1:'
# One wrong include among clean files still fails; every wrong one is named.
cp -r "$work/clean" "$work/mixed"
put mixed game/engine/game.cpp '#include "modes/olmenu_screens.h"'
put mixed game/match/v.cpp '#include "modes/menu_main.h"'
expect mixed 1 'game/engine/game.cpp:1:'
expect mixed 1 'game/match/v.cpp:1:'

[ "$failures" = 0 ] && echo "check_includes: all cases pass" || echo "check_includes: $failures case(s) failed"
[ "$failures" = 0 ]
