# Sourced by the command line's shell tests: a work folder removed
# on exit (after the test's own `test_cleanup`, when it defines one), fake `claude` and `codex`
# tools first on PATH, devices with their own HOME and data directory, and the checks of one
# run's exit status and JSON envelope. The test sets `orvane` before sourcing this file.
source "$(dirname "${BASH_SOURCE[0]}")/scratch_folder.sh"
work=$(scratch_folder)
# Only this shell cleans up: a SIGINT that reaches one of its forks before the fork's exec runs this
# trap there, which would take the work folder (and the test's services) from under the test.
trap 'if [ "$BASHPID" = "$$" ]; then
  declare -F test_cleanup >/dev/null && test_cleanup; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"
fi' EXIT
unset XDG_DATA_HOME
mkdir -p "$work/bin" "$work/outputs"
failures=0
step=0

printf '#!/bin/sh\necho "--no-session-persistence --output-format"\n' >"$work/bin/claude"
printf '#!/bin/sh\necho "--ephemeral --skip-git-repo-check --json"\n' >"$work/bin/codex"
chmod +x "$work/bin/claude" "$work/bin/codex"
export PATH="$work/bin:/usr/bin:/bin"

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}
# run STATUS ARGS...: runs the program, checks its exit status and keeps what it printed (in
# $work/out and $work/err, and every step's in $work/outputs).
run() {
  local expected=$1
  shift
  "$orvane" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  step=$((step + 1))
  cp "$work/out" "$work/outputs/$step.out"
  cp "$work/err" "$work/outputs/$step.err"
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
# interrupted STATUS ARGS...: runs the program in the background and sends it SIGINT every 50 ms
# until it says that it cannot stop halfway; it must then end with STATUS. The shell ignores
# SIGINT while it forks: the fork, still this shell until its exec, would otherwise die of an
# early SIGINT (130) before the program ran. Started so, the program ignores SIGINT until its own
# handler is in place.
interrupted() {
  local expected=$1 pid status
  shift
  trap '' INT
  "$orvane" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  trap - INT
  while kill -0 "$pid" 2>/dev/null && ! grep -q "cannot stop halfway" "$work/err"; do
    kill -INT "$pid" 2>/dev/null
    sleep 0.05
  done
  wait "$pid"
  status=$?
  step=$((step + 1))
  cp "$work/out" "$work/outputs/$step.out"
  cp "$work/err" "$work/outputs/$step.err"
  [ "$status" -eq "$expected" ] || fail "interrupted orvane $* exited $status, expected $expected"
  grep -q "cannot stop halfway" "$work/err" || fail "interrupted orvane $* says it is finishing"
}
# out_is JQ_FILTER: the filter holds for the envelope on stdout.
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }
data_of() { jq -r "$1" "$work/out"; }
# device NAME: this device's HOME and data directory ($data) from now on.
device() {
  export HOME="$work/home-$1"
  data="$work/data-$1"
  mkdir -p "$HOME"
}
skill() {  # skill FOLDER NAME BODY
  mkdir -p "$1/$2"
  printf -- '---\nname: %s\ndescription: The %s skill.\n---\n%s\n' "$2" "$2" "$3" >"$1/$2/SKILL.md"
}
# The last line of every test.
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
  echo "all checks passed"
}
