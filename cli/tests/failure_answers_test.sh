#!/usr/bin/env bash
# Failures from a shell, each with real files and processes: a recovery that cannot settle a
# journal row names it and exits non-zero, a change under a mutation lock held by another
# process answers "busy", a failure that a command mends names that command, a process that
# cannot start a thread answers an error envelope, and an envelope that cannot be written is
# never an exit status of success.
# Usage: failure_answers_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
holder=
test_cleanup() { [ -n "$holder" ] && kill "$holder" 2>/dev/null; }
device main

# run STATUS ARGS... (in place of the shared one): the program on this test's data directory;
# checks the exit status and that it printed one envelope.
run() {
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  if [ "$expected" -eq 0 ]; then
    jq -e '.ok == true and has("data")' "$work/out" >/dev/null 2>&1 || fail "orvane $*: no success envelope"
  else
    jq -e '.ok == false and (.error.code | type) == "string"' "$work/out" >/dev/null 2>&1 ||
      fail "orvane $*: no error envelope"
  fi
  return 0
}
sql() { sqlite3 -cmd '.timeout 10000' "$data/state.sqlite3" "$1"; }

# --- alpha from a local source, in the library ----------------------------------------------------
skill "$work/local" alpha "Alpha."
run 0 discover source add --provider local-directory --input "path=$work/local"
source_id=$(data_of .data.source_id)
run 0 discover snapshot
item=$(data_of '.data.sources[] | select(.id == "'"$source_id"'") | .items[0].id')
run 0 discover decide --set "$item=managed" --preview
run 0 discover decide --set "$item=managed" --confirm "$(data_of .data.confirmation)"
run 0 skills snapshot
alpha=$(data_of '.data.skills[] | select(.name == "alpha") | .id')

run 0 skills recover
out_is '.data == {"recovered": true, "finished": [], "undone": [], "unsettled": [], "keptEdits": []}'

# --- a row recovery cannot settle: named, exit 1; the changes it blocks say what mends them ------
row=0190a5f2-7c1d-7b3e-8f00-00000000feed
sql "INSERT INTO mutations(id, kind, state, payload) VALUES('$row', 'restore_agent_original', 'prepared', '{}')"
run 1 skills recover
out_is '.error.code == "state_failed" and (.error.hint | contains("orvane skills recover"))'
out_is '.error.recovery.recovered == false and [.error.recovery.unsettled[] | .operationId] == ["'"$row"'"]'
out_is '.error.recovery.unsettled[0].kind == "restore_agent_original" and .error.recovery.unsettled[0].state == "prepared"'
out_is '(.error.recovery.unsettled[0].fault | length) > 0'
[ "$(sql "SELECT state FROM mutations WHERE id = '$row'")" = prepared ] || fail "the unsettled row is kept"
run 20 skills enable --skill "$alpha" --agent claude-code
out_is '.error.code == "application_recovery_required" and (.error.hint | contains("orvane skills recover"))'
[ ! -e "$HOME/.claude/skills/alpha" ] || fail "a refused change links nothing"
# Mended by hand, the next recovery is clean and the change goes through.
sql "UPDATE mutations SET state = 'rolled_back' WHERE id = '$row'"
run 0 skills recover
out_is '.data.recovered == true'
run 0 skills enable --skill "$alpha" --agent claude-code
[ -L "$HOME/.claude/skills/alpha" ] || fail "claude links alpha"

# --- another process holds the mutation lock past the wait: busy, retryable, nothing changed -----
# The holder is the sleep itself, holding the lock on its own descriptor: killing it frees the lock and
# leaves no child behind holding the test's output open (CTest waits for that output to end).
( exec 9>>"$data/mutation.lock"; flock 9; exec sleep 120 ) </dev/null >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do
  flock -n "$data/mutation.lock" true || break
  sleep 0.05
done
run 10 skills disable --skill "$alpha" --agent claude-code
out_is '.error.code == "busy" and .error.retryable == true'
[ -L "$HOME/.claude/skills/alpha" ] || fail "a busy disable leaves the link"
kill "$holder"
wait "$holder" 2>/dev/null
holder=
run 0 skills disable --skill "$alpha" --agent claude-code

# --- no thread can be started: an error envelope, retryable, never an abort -----------------------
# The process limit binds no one as root, so there the program runs as "nobody".
as_limited=(prlimit --nproc=1 --)
if [ "$(id -u)" -eq 0 ]; then
  as_limited=(setpriv --reuid=65534 --regid=65534 --clear-groups "${as_limited[@]}")
  chmod 711 "$work"
fi
limited="$work/limited"
mkdir -p "$limited/home" "$limited/local"
skill "$limited/local" beta "Beta."
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$limited"
for command in "discover source add --provider local-directory --input path=$limited/local" \
               "discover source refresh --provider local-directory"; do
  # shellcheck disable=SC2086
  ASAN_OPTIONS=detect_leaks=0 "${as_limited[@]}" "$orvane" --data-dir "$limited/data" --home "$limited/home" \
    $command >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "orvane $command under a process limit exited $status"
  out_is '.ok == false and .error.retryable == true'
done

# --- standard output that takes nothing: never a success -----------------------------------------
"$orvane" --data-dir "$data" skills snapshot >/dev/full 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "a success envelope lost to a full disk exited $status"
"$orvane" --data-dir "$data" discover source remove --source no-such-source --yes >/dev/full 2>"$work/err"
status=$?
[ "$status" -ne 0 ] || fail "an error envelope lost to a full disk exited 0"

finish
