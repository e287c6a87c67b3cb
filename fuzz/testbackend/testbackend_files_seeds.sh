# Seeds of the test backend's JSON files: a users file, a data file with every kind of value, and
# a cut-off text.
# Usage: testbackend_files_seeds.sh CORPUS_FOLDER
corpus="$1"
printf '[{"id":"alice","name":"Alice","storefront":"76561197960265729"},{"id":"bob","name":"Bob","storefront":42}]' > "$corpus/users"
printf '{"a":[1,-2,3.5,"x",true,null,{"b":{}}],"big":18446744073709551616}' > "$corpus/values"
printf '[{"id":"al' > "$corpus/cut"
