#!/usr/bin/env bash
# Seeds of the lobby description reader: a whole description, mistyped and oversized fields, cut text.
set -euo pipefail
corpus="$1"
printf '%s' '{"seq":7,"code":"QUJDRA==","full":true,"codeOnly":false,"rule1":15,"rule0":90,"rule2":2,"members":1,"capacity":2,"leaderName":"Um9vaw==","leaderPlatform":9,"leaderUser":"NzY1Ng=="}' >"$corpus/whole"
printf '%s' '{"seq":"7","code":5,"full":1,"members":-1,"capacity":1e300,"leaderName":"%%%","leaderPlatform":-1}' >"$corpus/mistyped"
printf '%s' '{"code":"YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh","leaderName":"4oKs4oKs4oKs"}' >"$corpus/long"
printf '%s' '{"seq":' >"$corpus/cut"
