#!/usr/bin/env bash
# Seeds of the test backend's HTTP side: the client's federation, scene-token and server
# information requests, a token request without the client's headers, the bent paths, a body
# in chunks, percent-encoded and dotted segments, a request line cut short and one with a false
# Content-Length. Usage: testbackend_http_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus="$1"
client='Host: 127.0.0.1\r\nx-version: 3\r\nAccept: application/json\r\n'
printf "GET /_federation HTTP/1.1\r\n$client\r\n" >"$corpus/federation"
printf "POST /acc/app/scenes/lobby/token HTTP/1.1\r\n${client}Content-Length: 2\r\n\r\n{}" >"$corpus/token"
printf 'POST /acc/app/scenes/lobby/token HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n' >"$corpus/token_without_headers"
printf "POST /a%%2Fb/%%2E%%2E/scenes/%%00x/token HTTP/1.1\r\n${client}Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" \
  >"$corpus/token_encoded_chunked"
for path in / /info /bent-status /bent-empty /bent-plain /missing; do
  printf "GET $path HTTP/1.1\r\nHost: x\r\n\r\n" >"$corpus/get_${path//\//_}"
done
printf 'GET /_federa' >"$corpus/cut"
printf 'POST /info HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nab' >"$corpus/false_length"
