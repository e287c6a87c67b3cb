#!/usr/bin/env bash
# Seeds of the profile readers: whole documents, mistyped members and broken texts.
set -euo pipefail
corpus="$1"
printf '%s\0%s' '{"level":12,"rating":1500,"bestRating":1620,"lobbyScore":40,"wins":9}' \
  '{"displayName":"ann","platform":"storefront","platforms":{"storefront":{"storefront":"7656"}}}' >"$corpus/whole"
printf '%s\0%s' '{"level":"12","rating":[1],"wins":{"x":1},"losses":1e300,"sets":-1e19}' \
  '{"displayName":5,"platform":{"a":1},"platforms":"none"}' >"$corpus/mistyped"
printf '%s' '{"level":' >"$corpus/cut"
