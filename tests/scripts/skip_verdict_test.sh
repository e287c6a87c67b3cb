#!/usr/bin/env bash
# CTest's verdict on real tests of the build, run without a display: a test whose suite set-up
# fails (the GL fixture's window cannot open) is a failure, not a skip; a test that skips on a
# condition of its own (no display) is a skip. Runs the build's own test list from a folder of its
# own, so that the outer run's logs stay untouched.
# Usage: skip_verdict_test.sh <ctest> <the build's tests folder>
set -uo pipefail
ctest="$1"
tests="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'include("%s/CTestTestfile.cmake")\n' "$tests" >"$work/CTestTestfile.cmake"
failures=0

# expect TEST VERDICT: ctest's result line for TEST reads VERDICT (Passed, ***Failed, ***Skipped).
expect() {
  local name="$1" want="$2" out line
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$ctest" --test-dir "$work" -R "^${name//./\\.}\$" 2>&1)"
  line="$(grep -F "Test #" <<<"$out" | grep -F " $name ")"
  if [ -n "$line" ] && grep -qF -- "$want" <<<"$line"; then
    echo "ok   $name: $want"
  else
    echo "FAIL $name: want $want, ctest said: $out"
    failures=$((failures + 1))
  fi
}
expect GfxBackend.StreamingDrawFromAnEarlierFrameIsSkipped '***Failed'
expect Content.TheGeneratedContentIsNotReportedMissing '***Skipped'
[ "$failures" -eq 0 ]
