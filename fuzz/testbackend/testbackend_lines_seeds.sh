#!/usr/bin/env bash
# Seeds of the test backend's command lines and options (the format is in testbackend_lines_fuzz.cpp):
# commands of the scenes, the authenticator, the finders, the game sessions and the parties with
# good and bad values; the options of every part with good and bad values; and option files: a
# scenes file of every behaviour, a users file, a leaderboard and a friends file, and a cut one.
# Usage: testbackend_lines_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
{
  printf '\x00'
  printf '%s\n' 'scene-send 1 141 1 91a178' 'rpc-call 2 141 2 9101' 'rpc-cancel 1 141 1' 'leave 1 141 gone' \
    'procedure authenticator Authentication.Login error:no' 'login-mode refuse' 'send-request 1 "" op 91a178' \
    'renew 2 steam' 'finder-push 1 mf2-ranked 0102' 'finder-fail mf2-quick why' 'bearer-token 1' \
    'gs-token gamesession-a u1' 'gs-update gamesession-a u1 1 - true' 'gs-allready gamesession-a' \
    'gs-spectator-token gamesession-a' 'party-state party-1' 'party-settings party-1 {"customData":"x"}' \
    'party-data party-1 u1 hello' 'party-status party-1 u1 2 u2 1' 'party-leader party-1 u2' \
    'party-remove party-1 u2 1' 'party-fault party-1 gap' 'party-push party-1 party.x 3 90' \
    'party-swell party-1 3' 'party-deny party-1 full' 'party-deny party-1 off' 'invite-drop u1 u2'
} >"$corpus/commands"
{ printf '\x00'; printf '%s\n' 'scene-send x y z' 'rpc-call 99999 999 -1 zz' 'party-status party-1 u1' 'gs-update' 'procedure' \
  'party-settings party-1 {"a":' 'leave-delay 0' 'party-delay party-1 0'; } >"$corpus/commands_bad"
{ printf '\x01'; printf '%s\0' --http-port 0 --cluster-id c9 --clusters '[{"id":"c9"}]' --key-bytes 16 --server-version 1.2.3 \
  --http /x=status:503 --service t=s --locator delay:5 --p2p relay \
  --p2p-link delay=5,jitter=1,loss=2,dup=1,outage=10,seed=3 --login accept --require-version 1 --finder a=3 \
  --finder b=party --teams '[[1]]' --gs-p2p off --party-first-version 7 --first-scene-handle 200 \
  --clock-offset 5 --reply 3=error --storefront-app-id 480 --storefront-dir x --kick-reason bye; } >"$corpus/options"
{ printf '\x01'; printf '%s\0' --http-port 99999 --key-bytes -1 --finder =x --p2p-link loss=200 --first-scene-handle 256 \
  --teams '[' --http '/x=' --locator sometimes --reply 300=x; } >"$corpus/options_bad"
scenes='{"lobby":{"metadata":{"galewind.plugins.rpc":"1.1.0"},"routes":[{"name":"r","handle":3,"metadata":{"k":"v"}}],
"procedures":{"a":"value:91a178,c0","b":"bytes:00ff","c":"void","d":"error:no","e":"complete-first:c0","f":"echo",
"g":"never","h":"delay:5:void","i":"unknown-id","j":"short-next","k":"bad-error","l":"short-complete"}}}'
printf '\x01--scenes\0%s' "$scenes" >"$corpus/scenes_file"
printf '\x01--scenes\0{"lobby":{"procedures":{"a":"delay:x:y"}}}' >"$corpus/scenes_file_bad"
printf '\x01--users\0[{"id":"alice","name":"Alice","storefront":"76561197960265729"},{"id":"bob","name":"Bob"}]' \
  >"$corpus/users_file"
printf '\x01--leaderboard\0{"rating":[{"id":"a","scores":{"s":3},"stamp":1,"document":{},"position":2}]}' \
  >"$corpus/leaderboard_file"
printf '\x01--friends\0{"u1":{"f1":{"userId":"u2","number":1,"status":2,"labels":["x"],"attributes":{}}}}' \
  >"$corpus/friends_file"
printf '\x01--friends\0{"u1":{"f1":{"userId":' >"$corpus/friends_file_cut"
