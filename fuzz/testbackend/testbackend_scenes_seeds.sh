# Seeds of client steps on the test backend's scenes (the format is in testbackend_scenes_fuzz.cpp):
# for each scene, both clients join it and the first calls each of its first routes with a few
# shapes of arguments; and a party made, joined by both clients and called on each route.
# Usage: testbackend_scenes_seeds.sh CORPUS_FOLDER
corpus="$1"
# Argument blocks (hexadecimal): none, ["x"], ["u2", {"k": "v"}], a party creation request, and an
# array header claiming 4 G entries.
args=('' '91a178' '92a2753281a16ba176' '97a0aa6d66322d637573746f6da27b7d80c2c3c2' 'ddffffffff')
# A call (id 1) on route $2 of scene $1 by step byte $3 (00 client 1, 04 client 2) with arguments $4.
call() { printf '%s%02x%02x%02x0100%s' "$3" "$1" "$2" "$((${#4} / 2 + 2))" "$4"; }
join() { printf '%02x%02x' "$((0x$2 + 1))" "$1"; }
bytes() { printf "$(sed 's/../\\x&/g')"; }
for scene in $(seq 0 13); do
  {
    join "$scene" 00; join "$scene" 04
    for route in $(seq 1 14); do
      for a in "${args[@]}"; do call "$scene" "$route" 00 "$a"; done
    done
  } | bytes > "$corpus/scene_$scene"
done
{
  join 4 00
  for route in 1 2 3; do call 4 "$route" 00 "${args[3]}"; done
  join 6 00; join 6 04
  for route in $(seq 1 16); do
    for a in "${args[@]}"; do call 6 "$route" 00 "$a"; call 6 "$route" 04 "$a"; done
  done
} | bytes > "$corpus/party"
