# Reads fuzz/targets for scripts/fuzz and the replay tests (sourced, needs $root).
# fuzz_names: every target, in the table's order.
# fuzz_file NAME: the target's own source file.
# fuzz_sources NAME: the other source files it is built from, groups and folders expanded.
# fuzz_seed_pattern NAME: the name pattern of the content files that seed it (may be empty).
# fuzz_seed NAME CORPUS [CONTENT] [MAX_BYTES] [MAX_FILES]: fills CORPUS with the target's seeds:
#   content files of its pattern (the MAX_FILES smallest of at most MAX_BYTES; default every one
#   of at most 64 KiB), what fuzz/<area>/NAME_seeds.sh writes and the saved inputs in
#   fuzz/corpus/NAME/.

fuzz_table="$root/fuzz/targets"

_fuzz_trim() { local s="$1"; s="${s#"${s%%[![:space:]]*}"}"; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

fuzz_names() { grep -E '^[a-z0-9_]+ *\|' "$fuzz_table" | cut -d'|' -f1 | tr -d ' '; }

_fuzz_field() {  # NAME FIELD
  local line; line="$(grep -E "^$1 *\|" "$fuzz_table" | head -1)"
  [ -n "$line" ] || { echo "fuzz: no target $1 in fuzz/targets" >&2; return 1; }
  _fuzz_trim "$(cut -d'|' -f"$2" <<<"$line")"
}

fuzz_file() {
  local area
  for area in game backend online standins testbackend; do
    [ -f "$root/fuzz/$area/$1_fuzz.cpp" ] && { echo "$root/fuzz/$area/$1_fuzz.cpp"; return 0; }
  done
  echo "fuzz: no source for target $1" >&2; return 1
}

_fuzz_expand() {  # tokens... -> files, one a line (exclusions applied by the caller)
  local token
  for token in "$@"; do
    case "$token" in
      @*) _fuzz_expand $(grep -E "^$token *=" "$fuzz_table" | head -1 | cut -d= -f2-) ;;
      '!'*) ;;
      */) find "$root/$token" -name '*.cpp' | sort ;;
      *) echo "$root/$token" ;;
    esac
  done
}

_fuzz_exclusions() {
  local token
  for token in "$@"; do
    case "$token" in
      @*) _fuzz_exclusions $(grep -E "^$token *=" "$fuzz_table" | head -1 | cut -d= -f2-) ;;
      '!'*) echo "$root/${token#!}" ;;
    esac
  done
}

fuzz_sources() {
  local tokens; tokens="$(_fuzz_field "$1" 2)" || return 1
  # shellcheck disable=SC2086
  _fuzz_expand $tokens | awk 'NR==FNR { out[$0] = 1; next } !($0 in out) && !seen[$0]++' \
    <(_fuzz_exclusions $tokens; echo) -
}

fuzz_seed_pattern() { _fuzz_field "$1" 3; }

fuzz_seed() {
  local name="$1" corpus="$2" content="${3:-$root/data}" max_bytes="${4:-65536}" max_files="${5:-100000}" pattern area f
  mkdir -p "$corpus"
  pattern="$(fuzz_seed_pattern "$name")"
  if [ -n "$pattern" ] && [ -d "$content" ]; then
    # The smallest files first, each under its path in the content (many files share a name).
    # Other runs may add and remove folders in the content while it is searched (find then ends
    # with 1), a file may go before it is copied, and sort may lose its reader to head: seeding
    # takes what it could read.
    { find "$content" -name "$pattern" -size -"$((max_bytes + 1))"c -printf '%s %P\n' 2>/dev/null || true; } |
      sort -n | head -n "$max_files" |
      while read -r _ f; do cp -n "$content/$f" "$corpus/content_${f//\//_}" 2>/dev/null || true; done || true
  fi
  for area in game backend online standins testbackend; do
    [ -f "$root/fuzz/$area/${name}_seeds.sh" ] && bash "$root/fuzz/$area/${name}_seeds.sh" "$corpus"
  done
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -n "$root/fuzz/corpus/$name"/* "$corpus/" 2>/dev/null || true; fi
  return 0
}
