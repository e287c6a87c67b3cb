#!/usr/bin/env bash
# The layer check passes on a small tree that keeps the order and fails on each kind of wrong
# include added to a copy of it, naming the file and line.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-layers"
fixture="$here/layers"
failures=0

"$check" "$fixture" >/dev/null || { echo "FAIL: the ordered tree is refused"; failures=1; }

# folder/file to change, the line added, the text the check must print
cases=(
  'transport/Link.cpp|#include "client/Client.h"|transport/Link.cpp:3:'
  'foundation/Base.h|#include "runtime/Timer.h"|foundation/Base.h:2:'
  'transport/Link.h|#include "raknet/Wire.h"|transport/Link.h:6:'
  'raknet/Wire.h|#include "http/Api.h"|raknet/Wire.h:3:'
  'http/Api.h|#include "client/Client.h"|http/Api.h:3:'
  'requests/Request.h|#include "scenes/Scene.h"|requests/Request.h:3:'
  'scenes/Scene.h|#include "client/Client.h"|scenes/Scene.h:3:'
  'extras/Extra.h|#include "foundation/Base.h"|extras/: not a layer'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file added expected <<<"$entry"
  tree="$(mktemp -d)"
  cp -r "$fixture/." "$tree/"
  mkdir -p "$tree/$(dirname "$file")"
  echo "$added" >>"$tree/$file"
  output="$("$check" "$tree")"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qF "$expected" <<<"$output"; then
    echo "FAIL: $file + '$added': status $status, output: $output"
    failures=1
  fi
  rm -rf "$tree"
done
[ "$failures" -eq 0 ] && echo "check-layers: all cases as expected"
exit "$failures"
