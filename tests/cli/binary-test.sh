#!/usr/bin/env bash
# The real binary's answers to its command line, with no display at all:
# --help and --version on standard output with status 0, a wrong argument
# refused in one line on standard error with status 2, and no argument
# still meaning "open the window" (which fails here, as it always has).
# Usage: binary-test.sh PROGRAM VERSION
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run ARGS...: runs the program without a display; sets status, out, err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run --help
[[ $status -eq 0 ]] || fail "--help: status $status"
[[ $(head -n1 "$work/out") == "Usage: quadrel [OPTION]" ]] || fail "--help: first line '$(head -n1 "$work/out")'"
grep -q -- '--version' "$work/out" || fail "--help does not mention --version"
[[ -z $err ]] || fail "--help wrote on standard error: $err"

run --version
[[ $status -eq 0 ]] || fail "--version: status $status"
[[ $(head -n1 "$work/out") == "quadrel $version" ]] || fail "--version: first line '$(head -n1 "$work/out")', not 'quadrel $version'"
[[ -z $err ]] || fail "--version wrote on standard error: $err"

for wrong in --foo -x extra; do
  run "$wrong"
  [[ $status -eq 2 ]] || fail "$wrong: status $status, not 2"
  [[ -z $out ]] || fail "$wrong wrote on standard output: $out"
  [[ $err == "quadrel: unrecognized argument '$wrong'; try 'quadrel --help'" ]] || fail "$wrong: standard error '$err'"
  [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$wrong: not exactly one line on standard error"
done

# Writing the answer to a full device is a failure, not a silent success.
env -u DISPLAY "$program" --version >/dev/full 2>"$work/err"
status=$?
[[ $status -eq 1 ]] || fail "--version >/dev/full: status $status, not 1"
[[ $(cat "$work/err") == "quadrel: write error: No space left on device" ]] || fail "--version >/dev/full: '$(cat "$work/err")'"

run
[[ $status -eq 1 ]] || fail "no argument and no display: status $status, not 1"
[[ -z $out ]] || fail "no argument and no display: standard output '$out'"
[[ $err == "unhandled exception: "* && $(wc -l <"$work/err") -eq 1 ]] ||
  fail "no argument and no display: standard error '$err'"

[[ $failures -eq 0 ]] && echo "binary-test: all checks passed"
exit $((failures > 0))
