#!/usr/bin/env bash
# Seeds of the client's HTTP answers (the first byte picks the request: 0 federation, 1 scene
# token, 2 server information; then the answer as the server sends it): a whole answer of each,
# one in chunks, one whose Content-Length claims more than comes, a 503, a bare token and a JSON
# body of the wrong shape. Usage: api_answers_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
answer() {  # REQUEST STATUS EXTRA_HEADERS BODY
  printf '%b' "$1"
  printf 'HTTP/1.1 %s\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n%b\r\n%s' \
    "$2" "${#4}" "$3" "$4"
}
federation='{"current":{"id":"c1","endpoints":["http://127.0.0.1:1"],"tags":["a"]},"clusters":[{"id":"c2","endpoints":[],"tags":[]}]}'
token='{"token":"eyJhIjoxfQ==-sig","encryption":{"algorithm":"aes256","key":"a2V5","mode":"GCM","token":"t"},"endpoints":{"raknet":["127.0.0.1:2"]}}'
answer '\x00' '200 OK' '' "$federation" >"$corpus/federation"
answer '\x01' '200 OK' 'x-version: 7.0.3\r\n' "$token" >"$corpus/token"
answer '\x02' '200 OK' '' '{"name":"backend","version":"7.0.3"}' >"$corpus/server_info"
printf '\x00HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{"current":{"id"\r\n3\r\n:1}\r\n0\r\n\r\n' >"$corpus/chunked"
printf '\x01HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n{"token":' >"$corpus/length_past_body"
answer '\x02' '503 Service Unavailable' 'Retry-After: 1\r\n' 'busy' >"$corpus/unavailable"
printf '\x01HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nabc-def-g' >"$corpus/bare_token"
answer '\x00' '200 OK' '' '{"current":[1,2],"clusters":{"id":null}}' >"$corpus/wrong_shape"
