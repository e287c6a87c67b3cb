#!/usr/bin/env bash
# The include check on small trees: the game folders' rule and the backend's layer order; each
# wrong include is found and named with its file and line, allowed ones pass.
# Usage: check_includes_test.sh <path of scripts/check_includes>
set -uo pipefail
check="$1"
here="$(cd "$(dirname "$0")" && pwd)"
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
# backend CASE: a case whose backend/core is the ordered small tree of backend_core/.
backend() { mkdir -p "$work/$1/backend/core"; cp -r "$here/backend_core/." "$work/$1/backend/core/"; }

# ---- The game folders. Allowed: engine -> engine/platform/netplay, match -> engine/match,
# modes -> anything.
put clean game/engine/a.cpp '#include "engine/b.h"'
put clean game/engine/a.cpp '#include "netplay/svc.h"'
put clean game/engine/a.cpp '#include <glad/gl.h>'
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
# A folder the rules do not place is refused until it has its row.
cp -r "$work/clean" "$work/game_unplaced"
put game_unplaced game/extras/e.cpp '#include "engine/b.h"'
expect game_unplaced 1 'game/extras/: a folder without a row'

# ---- The backend's layers, bottom up: a folder includes its own and the layers below it; the
# adapters raknet and http include the layers below the client, and only the client includes them.
backend layers
expect layers 0
# folder/file changed, the line added, the text the check must print
cases=(
  'transport/Link.cpp|#include "client/Client.h"|backend/core/transport/Link.cpp:3:'
  'foundation/Base.h|#include "runtime/Timer.h"|backend/core/foundation/Base.h:2:'
  'transport/Link.h|#include "raknet/Wire.h"|backend/core/transport/Link.h:6:'
  'raknet/Wire.h|#include "http/Api.h"|backend/core/raknet/Wire.h:3:'
  'http/Api.h|#include "client/Client.h"|backend/core/http/Api.h:3:'
  'requests/Request.h|#include "scenes/Scene.h"|backend/core/requests/Request.h:3:'
  'scenes/Scene.h|#include "client/Client.h"|backend/core/scenes/Scene.h:3:'
  'runtime/Timer.h|#include "backend/core/transport/Link.h"|backend/core/runtime/Timer.h:3:'
  'extras/Extra.h|#include "foundation/Base.h"|backend/core/extras/: a folder without a row'
)
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file added expected <<<"$entry"
  i=$((i + 1))
  backend "layer_$i"
  put "layer_$i" "backend/core/$file" "$added"
  expect "layer_$i" 1 "$expected"
done
# An adapter may include the layer just below the client.
backend adapter_scenes
put adapter_scenes backend/core/http/Api.h '#include "scenes/Scene.h"'
expect adapter_scenes 0

# ---- Both trees in one root: a wrong include in each is named.
cp -r "$work/mixed" "$work/both"
backend both
put both backend/core/foundation/Base.h '#include "client/Client.h"'
expect both 1 'game/match/v.cpp:1:'
expect both 1 'backend/core/foundation/Base.h:2:'
# ---- Across the top-level folders: the online layer includes the backend's layers and plugins
# (not its adapters), the game only the layer's public header, the backend neither.
cp -r "$work/clean" "$work/crossing"
backend crossing
put crossing online/app.cpp '#include "online/app.h"'
put crossing online/app.cpp '#include "backend/core/client/IClient.h"'
put crossing online/app.cpp '#include "backend/plugins/users/UsersApi.h"'
put crossing game/netplay/glue.cpp '#include "online/online.h"'
put crossing game/netplay/glue.cpp '#include "../../online/online.h"'
expect crossing 0
# case|file changed|the line added|the text the check must print
cases=(
  'game_private|game/netplay/glue.cpp|#include "online/app.h"|game/netplay/glue.cpp:1:'
  'game_backend|game/modes/x.cpp|#include "../../backend/core/client/IClient.h"|game/modes/x.cpp:3:'
  'online_adapter|online/app.cpp|#include "backend/core/raknet/Wire.h"|online/app.cpp:1:'
  'online_game|online/app.cpp|#include "game/netplay/svc.h"|online/app.cpp:1:'
  'backend_online|backend/core/client/Client.h|#include "online/online.h"|backend/core/client/Client.h:'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file added expected <<<"$entry"
  cp -r "$work/clean" "$work/$name"
  backend "$name"
  put "$name" "$file" "$added"
  expect "$name" 1 "$expected"
done
# A root with neither tree is an error, not a pass.
mkdir -p "$work/neither/src"
expect neither 2 'no tree'

[ "$failures" = 0 ] && echo "check_includes: all cases pass" || echo "check_includes: $failures case(s) failed"
[ "$failures" = 0 ]
