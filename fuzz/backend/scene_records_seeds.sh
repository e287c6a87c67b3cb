# Seeds for the scene record fuzz target: a route, a peer join message, a pairing and a connection
# result, each behind the byte that picks its reader. Usage: scene_records_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '\x00\x83\xa4Name\xa1r\xa6Handle\xcd\x01\x2c\xa8Metadata\x81\xa1k\xa1v' > "$corpus/route"
printf '\x01\x95\xa1u\xcc\xc8\x91\x81\xa6Handle\x05\x80\x80' > "$corpus/p2pconnect"
printf '\x05\x99\x01\x02\x92\xa3h:1\xff\x92\xa3h:2\x00\xc4\x01s\xa0\xd0\x80\xc4\x01l\xa1c' > "$corpus/pairing"
printf '\x07\x82\xabSceneHandle\xcc\xc8\xadRouteMappings\x81\xa4chat\x03' > "$corpus/connection"
