#!/usr/bin/env bash
# Cloud sync from a shell, end to end: two devices (own HOME, data directory and fake agents)
# sign in by user code to one account at a local HTTPS account and sync service, then sync,
# initialise the second device from the cloud, settle a conflict with a decisions file, and go
# back to a retained version. Nothing may be lost and the access token must appear nowhere.
# Run inside a D-Bus session with an unlocked keyring (the CTest command starts both).
# Usage: account_sync_test.sh ORVANE_PROGRAM SERVICE_PROGRAM
set -u
orvane=$1
service_program=$2
# Outside a session: run again in a fresh D-Bus session with its own unlocked keyring.
if [ -z "${ORVANE_SYNC_TEST_SESSION:-}" ]; then
  keyring=$(mktemp -d)
  mkdir -m 700 "$keyring/run"
  HOME="$keyring" XDG_RUNTIME_DIR="$keyring/run" XDG_DATA_HOME="$keyring/data" ORVANE_SYNC_TEST_SESSION=1 \
    dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
      exec bash "$0" "$1" "$2"' "$0" "$orvane" "$service_program"
  status=$?
  rm -rf "$keyring"
  exit "$status"
fi
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset XDG_DATA_HOME http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
mkdir -p "$work/bin" "$work/service" "$work/outputs"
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
# Every output is kept, to look for the token in it at the end.
run() {  # run STATUS ARGS...
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  step=$((step + 1))
  cp "$work/out" "$work/outputs/$step.out"
  cp "$work/err" "$work/outputs/$step.err"
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }
data_of() { jq -r "$1" "$work/out"; }
# device NAME: this device's HOME and data directory.
device() {
  export HOME="$work/home-$1"
  data="$work/data-$1"
  mkdir -p "$HOME"
}
skill() {  # skill FOLDER NAME BODY
  mkdir -p "$1/$2"
  printf -- '---\nname: %s\ndescription: The %s skill.\n---\n%s\n' "$2" "$2" "$3" >"$1/$2/SKILL.md"
}

# --- the service -----------------------------------------------------------------------------
"$service_program" "$work/service" &
service_pid=$!
for _ in $(seq 1 200); do [ -s "$work/service/origin" ] && break; sleep 0.05; done
origin=$(cat "$work/service/origin")
[ -n "$origin" ] || { echo "the service did not start" >&2; exit 1; }
export ORVANE_ACCOUNT_SERVICE_ORIGIN="$origin" ORVANE_ACCOUNT_SYNC_ORIGIN="$origin"
export ORVANE_ACCOUNT_WEBSITE_ORIGIN=https://accounts.example.com
export ORVANE_ACCOUNT_TRUST_CERTIFICATE="$work/service/ca.pem"

# --- 1. both devices sign in by user code ---------------------------------------------------------
login() {  # login NAME
  device "$1"
  "$orvane" --data-dir "$data" --json account login --user-code >"$work/login-$1.out" 2>"$work/login-$1.err" &
  local pid=$! code=
  for _ in $(seq 1 200); do
    code=$(jq -r 'select(.data.userCode != null) | .data.userCode' "$work/login-$1.err" 2>/dev/null | head -n 1)
    [ -n "$code" ] && break
    sleep 0.05
  done
  [ -n "$code" ] || echo "FAIL: no user code was shown on $1" >&2
  curl -s --cacert "$work/service/ca.pem" -X POST -d "{\"userCode\":\"$code\"}" "$origin/test/approve" >/dev/null
  wait "$pid"
  local status=$?
  cp "$work/login-$1.out" "$work/outputs/login-$1.out"
  cp "$work/login-$1.err" "$work/outputs/login-$1.err"
  cp "$work/login-$1.out" "$work/out"
  cp "$work/login-$1.err" "$work/err"
  [ "$status" -eq 0 ] || fail "login on $1 exited $status"
  out_is '.ok == true and .data.state == "signed_in" and .data.profile.syncAccess.state == "ready"'
}
login a
login b

# --- 2. A manages a folder of two skills and exports a backup ----------------------------------------
device a
skill "$HOME/skills" alpha "Alpha line."
skill "$HOME/skills" beta "Beta line."
run 0 discover source add --provider local-directory --input "path=$HOME/skills"
run 0 discover snapshot
decisions=()
for item in $(data_of '.data.sources[0].items[].id'); do decisions+=(--set "$item=managed"); done
run 0 discover decide "${decisions[@]}"
run 0 skills snapshot
alpha_a=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
run 0 backup export --destination "$work/export-a"
export_tree=$(data_of .data.treeSha256)
run 0 backup check --source "$work/export-a"
out_is '.data.valid == true and .data.skills == 2'

# --- 3. A publishes; B is initialised from the cloud -------------------------------------------------
run 0 account sync
out_is '.data.state == "confirmed"'
first=$(data_of .data.accepted.revision)
device b
run 0 account sync
out_is '.data.state == "initialization_required"'
run 0 account sync preview
source_key=$(data_of '.data.sources[0].sourceKey')
mkdir -p "$HOME/skills"
cp -r "$work/home-a/skills/." "$HOME/skills/"
run 0 account sync preview --map-source "$source_key=$HOME/skills"
out_is '(.data.confirmation | length) == 64'
token=$(data_of .data.confirmation)
run 40 account sync restore --confirm wrong --backup-to "$work/b-before" --map-source "$source_key=$HOME/skills"
[ ! -e "$work/b-before" ] || fail "a refused restore writes no backup"
run 0 account sync restore --confirm "$token" --backup-to "$work/b-before" --map-source "$source_key=$HOME/skills"
out_is '.data.protection.type == "localBackup" and .data.accepted.revision == "'"$first"'"'
run 0 skills snapshot
out_is '[.data.skills[].name] | sort == ["alpha", "beta"]'
alpha_b=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
beta_b=$(data_of '.data.skills[] | select(.name == "beta") | .id')
run 0 account sync
out_is '.data.state == "confirmed"'

# --- 4. both change alpha; B settles the conflict ---------------------------------------------------
take_source_change() {  # take_source_change SKILL_ID
  run 0 skills check --skill "$1"
  out_is '.data.value.state == "update_available"'
  run 0 skills sync --skill "$1" --confirm "$(data_of .data.value.confirmation)"
  out_is '.data.sourceSynced == true'
}
device a
skill "$HOME/skills" alpha "Alpha line from A."
take_source_change "$alpha_a"
run 0 account sync
out_is '.data.state == "confirmed"'
before_conflict=$first
device b
skill "$HOME/skills" alpha "Alpha line from B."
take_source_change "$alpha_b"
run 0 account sync
out_is '.data.state == "conflicts"'
run 0 account sync conflicts
out_is '(.data.conflicts | length) >= 1 and .data.confirmation == ""'
# A text choice keeping both lines where both sides are text, the local side for any other conflict.
jq '[.data.conflicts[] |
    if .local.type == "text" and .remote.type == "text" then
      {conflict, choice: {type: "text", value: (.remote.content + "Alpha line from B.\n"), executable: false}}
    else {conflict, choice: {type: "local"}} end]' "$work/out" >"$work/decisions.json"
jq -e 'any(.[]; .choice.type == "text")' "$work/decisions.json" >/dev/null || fail "a text conflict to merge"
run 0 account sync conflicts --decisions "$work/decisions.json"
out_is '(.data.confirmation | length) == 64'
resolution=$(data_of .data.confirmation)
run 0 account sync resolve --decisions "$work/decisions.json" --confirm "$resolution"
out_is '.data.imported != null'
resolved=$(data_of .data.accepted.revision)
resolved_digest=$(data_of .data.accepted.snapshotDigest)
device a
run 0 account sync
out_is '.data.state == "confirmed" and .data.accepted.revision == "'"$resolved"'"'
out_is '.data.accepted.snapshotDigest == "'"$resolved_digest"'"'
grep -q "Alpha line from B." "$(readlink -f "$HOME/.claude/skills/alpha/SKILL.md" 2>/dev/null || echo /nonexistent)" ||
  grep -rq "Alpha line from B." "$data" || fail "A took the resolved alpha"

# --- 5. A goes back to the state before the conflict; B follows ---------------------------------------
run 0 account sync history
out_is '(.data.versions | length) >= 3'
run 0 account sync version --revision "$before_conflict"
out_is '.data.version.revision == "'"$before_conflict"'"'
run 0 account sync preview --revision "$before_conflict"
history_token=$(data_of .data.confirmation)
run 0 account sync restore --revision "$before_conflict" --confirm "$history_token" --cloud-backup
out_is '.data.protection.type == "cloudVersion"'
restored=$(data_of .data.accepted.revision)
restored_digest=$(data_of .data.accepted.snapshotDigest)
device b
run 0 account sync
out_is '.data.state == "confirmed" and .data.accepted.snapshotDigest == "'"$restored_digest"'"'

# --- 6. nothing lost ----------------------------------------------------------------------------------
run 0 account sync history
for revision in "$first" "$resolved" "$restored"; do
  out_is '[.data.versions[].revision] | index("'"$revision"'") != null'
done
device fresh
run 0 backup preview --source "$work/export-a"
run 0 backup import --source "$work/export-a" --confirm "$(data_of .data.confirmation)" --overwrite
run 0 backup export --destination "$work/export-fresh"
out_is '.data.treeSha256 == "'"$export_tree"'"'
device fresh-b
run 0 backup check --source "$work/b-before"
run 0 backup preview --source "$work/b-before"
run 0 backup import --source "$work/b-before" --confirm "$(data_of .data.confirmation)" --overwrite
curl -s --cacert "$work/service/ca.pem" "$origin/test/tokens" >"$work/tokens.json"
for access_token in $(jq -r '.[]' "$work/tokens.json"); do
  if grep -rqF -- "$access_token" "$work/outputs" "$work"/data-* "$work"/home-* "$work"/export-* "$work/b-before"; then
    fail "the access token was found in an output or a file"
  fi
done
[ "$(jq 'length' "$work/tokens.json")" -eq 2 ] || fail "two sign-ins, two tokens"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
