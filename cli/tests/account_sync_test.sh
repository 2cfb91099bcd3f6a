#!/usr/bin/env bash
# Cloud sync from a shell, end to end: two devices (own HOME, data directory and fake agents)
# sign in by user code to one account at a local HTTPS account and sync service, then sync,
# initialise the second device from the cloud, settle a conflict with a decisions file, and go
# back to a retained version. Nothing may be lost and the access token must appear nowhere.
# The program keeps its session in the Secret Service: the test runs itself again inside a D-Bus
# session of its own with an unlocked keyring.
# Usage: account_sync_test.sh ORVANE_PROGRAM SERVICE_PROGRAM
set -u
orvane=$1
service_program=$2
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
source "$(dirname "$0")/shell_checks.sh"
service_pid=
test_cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# git's HTTPS client reads every certificate of the system's trust directory at each start, most of
# a sync's CPU; the service's authority reaches it through http.sslCAInfo anyway.
mkdir -p "$work/no-system-roots"
printf '#!/bin/sh\nexec /usr/bin/git -c http.sslCAPath=%s "$@"\n' "$work/no-system-roots" >"$work/bin/git"
chmod +x "$work/bin/git"
mkdir -p "$work/service"

# --- the service -----------------------------------------------------------------------------
"$service_program" "$work/service" &
service_pid=$!
for _ in $(seq 1 200); do [ -s "$work/service/origin" ] && break; sleep 0.05; done
origin=$(cat "$work/service/origin")
[ -n "$origin" ] || { echo "the service did not start" >&2; exit 1; }
export ORVANE_ACCOUNT_SERVICE_ORIGIN="$origin" ORVANE_ACCOUNT_SYNC_ORIGIN="$origin"
export ORVANE_ACCOUNT_WEBSITE_ORIGIN=https://accounts.example.com
export ORVANE_ACCOUNT_TRUST_CERTIFICATE="$work/service/ca.pem"

# --- 1. both devices sign in by user code; Ctrl-C ends a login that waits ---------------------------
start_login() {  # start_login NAME: the login waits in the background ($login_pid), its code in $code
  device "$1"
  "$orvane" --data-dir "$data" --json account login --user-code >"$work/login-$1.out" 2>"$work/login-$1.err" &
  login_pid=$!
  code=
  for _ in $(seq 1 200); do
    code=$(jq -r 'select(.type == "account_login") | .data.userCode' "$work/login-$1.err" 2>/dev/null | head -n 1)
    [ -n "$code" ] && break
    sleep 0.05
  done
  [ -n "$code" ] || echo "FAIL: no user code was shown on $1" >&2
}
approve() { curl -sf --cacert "$work/service/ca.pem" -d "{\"userCode\":\"$1\"}" "$origin/test/approve" >/dev/null; }
end_login() {  # end_login NAME PID STATUS
  wait "$2"
  local status=$?
  for stream in out err; do
    cp "$work/login-$1.$stream" "$work/outputs/login-$1.$stream"
    cp "$work/login-$1.$stream" "$work/$stream"
  done
  [ "$status" -eq "$3" ] || fail "login on $1 exited $status, expected $3"
}
start_login c
kill -INT "$login_pid"
end_login c "$login_pid" 130
out_is '.ok == false and .error.code == "account_login_cancelled"'
# A and B wait at the same time: each login asks the service once per five-second interval.
start_login a
pid_a=$login_pid code_a=$code
start_login b
pid_b=$login_pid code_b=$code
[ "$code_a" != "$code_b" ] || fail "each login has its own user code"
# Without the approvals both logins would wait until the service expires their codes: stop here.
if ! approve "$code_a" || ! approve "$code_b"; then
  fail "the service approves A's and B's codes"
  kill "$pid_a" "$pid_b" 2>/dev/null
  finish
fi
for name in a b; do
  pid_var=pid_$name
  end_login "$name" "${!pid_var}" 0
  out_is '.ok == true and .data.state == "signed_in" and .data.profile.syncAccess.state == "ready"'
done
[ "$(jq -r .data.profile.deviceId "$work/outputs/login-a.out")" != "$(jq -r .data.profile.deviceId "$work/outputs/login-b.out")" ] ||
  fail "A and B are two devices"

# --- 2. A manages a folder of two skills and exports a backup ----------------------------------------
device a
skill "$HOME/skills" alpha "Alpha line."
skill "$HOME/skills" beta "Beta line."
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$HOME/skills"
run 0 --data-dir "$data" discover snapshot
decisions=()
for item in $(data_of '.data.sources[0].items[].id'); do decisions+=(--set "$item=managed"); done
run 0 --data-dir "$data" discover decide "${decisions[@]}"
run 0 --data-dir "$data" skills snapshot
alpha_a=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
run 0 --data-dir "$data" backup export --destination "$work/export-a"
export_tree=$(data_of .data.treeSha256)
run 0 --data-dir "$data" backup check --source "$work/export-a"
out_is '.data.valid == true and .data.skills == 2'

# --- 3. A publishes; B is initialised from the cloud, with its own copy of the folder ---------------
# progress_is OPERATION: git's counted steps of that transfer reached standard error as JSON lines.
progress_is() {
  jq -s -e 'any(.[]; .type == "account_sync_progress" and .data.operation == "'"$1"'" and .data.percent == 100
    and .data.done == .data.total)' "$work/err" >/dev/null 2>&1 || fail "no $1 progress on standard error"
}
run 0 --data-dir "$data" --progress jsonl account sync
out_is '.data.state == "confirmed"'
progress_is push
first=$(data_of .data.accepted.revision)
first_digest=$(data_of .data.accepted.snapshotDigest)
device b
folder_b="$HOME/copy-of-skills"
run 0 --data-dir "$data" --progress jsonl account sync
out_is '.data.state == "initialization_required" and .data.remote.revision == "'"$first"'"'
progress_is fetch
run 0 --data-dir "$data" account sync preview
out_is '[.data.sources[].name] | index("skills") != null'
source_key=$(data_of '.data.sources[] | select(.name == "skills") | .sourceKey')
b_before_digest=$(data_of .data.localDigest)
mkdir -p "$folder_b"
cp -r "$work/home-a/skills/." "$folder_b/"
run 0 --data-dir "$data" account sync preview --map-source "$source_key=$folder_b"
out_is '(.data.confirmation | length) == 64 and .data.remote.snapshotDigest == "'"$first_digest"'"'
token=$(data_of .data.confirmation)
run 40 --data-dir "$data" account sync restore --confirm wrong --backup-to "$work/b-before" --map-source "$source_key=$folder_b"
out_is '.error.code == "confirmation_required"'
[ ! -e "$work/b-before" ] || fail "a refused restore writes no backup"
run 0 --data-dir "$data" account sync restore --confirm "$token" --backup-to "$work/b-before" --map-source "$source_key=$folder_b"
out_is '.data.protection.type == "localBackup" and .data.accepted.revision == "'"$first"'"'
out_is '.data.imported.targetDigest == "'"$first_digest"'"'
run 0 --data-dir "$data" skills snapshot
out_is '[.data.skills[].name] | sort == ["alpha", "beta"]'
alpha_b=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
run 0 --data-dir "$data" discover snapshot
out_is 'any(.data.sources[]; .provider_id == "local-directory" and .locator == "'"$folder_b"'")'
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed" and .data.accepted.revision == "'"$first"'"'

# --- 4. both change alpha; B settles the conflict ---------------------------------------------------
take_source_change() {  # take_source_change SKILL_ID
  run 0 --data-dir "$data" skills check --skill "$1"
  out_is '.data.value.state == "update_available"'
  run 0 --data-dir "$data" skills sync --skill "$1" --confirm "$(data_of .data.value.confirmation)"
  out_is '.data.sourceSynced == true'
}
# digest_is DIGEST WHAT: this device's library has DIGEST (the local digest of a backup preview).
digest_is() {
  run 0 --data-dir "$data" backup preview --source "$work/export-a"
  [ "$(data_of .data.localDigest)" = "$1" ] || fail "$2"
}
device a
skill "$HOME/skills" alpha "Alpha line from A."
take_source_change "$alpha_a"
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed"'
a_change=$(data_of .data.accepted.revision)
device b
skill "$folder_b" alpha "Alpha line from B."
take_source_change "$alpha_b"
run 0 --data-dir "$data" account sync
out_is '.data.state == "conflicts" and .data.remote.revision == "'"$a_change"'"'
out_is '[.data.conflicts[].path] == ["library/skills/alpha/content/SKILL.md"]'
run 0 --data-dir "$data" account sync conflicts
out_is '(.data.conflicts | length) >= 1 and .data.confirmation == ""'
# A text choice keeping both lines where both sides are text, the local side for any other conflict.
jq '[.data.conflicts[] |
    if .local.type == "text" and .remote.type == "text" then
      {conflict, choice: {type: "text", value: (.remote.content + "Alpha line from B.\n"), executable: false}}
    else {conflict, choice: {type: "local"}} end]' "$work/out" >"$work/decisions.json"
jq -e 'any(.[]; .choice.type == "text")' "$work/decisions.json" >/dev/null || fail "a text conflict to merge"
run 0 --data-dir "$data" account sync conflicts --decisions "$work/decisions.json"
out_is '(.data.confirmation | length) == 64 and .data.conflicts == []'
out_is '.data.decisions[0].value.content | endswith("Alpha line from A.\nAlpha line from B.\n")'
resolution=$(data_of .data.confirmation)
run 0 --data-dir "$data" account sync resolve --decisions "$work/decisions.json" --confirm "$resolution"
out_is '.data.imported != null'
resolved=$(data_of .data.accepted.revision)
resolved_digest=$(data_of .data.accepted.snapshotDigest)
protected_b=$(data_of '.data.protection.protectedRevision // empty')
device a
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed" and .data.accepted.revision == "'"$resolved"'"'
out_is '.data.accepted.snapshotDigest == "'"$resolved_digest"'"'
digest_is "$resolved_digest" "A's library has the resolved digest"
device b
digest_is "$resolved_digest" "B's library has the resolved digest"
device a
grep -rqF "Alpha line from B." "$HOME/.claude/skills/alpha/" "$data" 2>/dev/null || fail "A took the resolved alpha"

# --- 5. A goes back to the state before the conflict; B follows ---------------------------------------
run 0 --data-dir "$data" account sync history
out_is '[.data.versions[].revision] | index("'"$first"'") != null'
run 0 --data-dir "$data" account sync version "$first"
out_is '.data.version.revision == "'"$first"'" and .data.version.snapshotDigest == "'"$first_digest"'"'
run 0 --data-dir "$data" account sync preview --revision "$first"
out_is '.data.selected.revision == "'"$first"'" and (.data.confirmation | length) == 64'
history_token=$(data_of .data.confirmation)
run 0 --data-dir "$data" account sync restore --revision "$first" --confirm "$history_token" --cloud-backup
out_is '.data.protection.type == "cloudVersion" and .data.imported.targetDigest == "'"$first_digest"'"'
restored=$(data_of .data.accepted.revision)
protected_a=$(data_of .data.protection.protectedRevision)
device b
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed" and .data.accepted.revision == "'"$restored"'"'
out_is '.data.accepted.snapshotDigest == "'"$first_digest"'"'

# --- 6. nothing lost ----------------------------------------------------------------------------------
run 0 --data-dir "$data" account sync history
for revision in "$first" "$a_change" "$resolved" "$protected_b" "$protected_a" "$restored"; do
  [ -n "$revision" ] || { fail "a revision is missing"; continue; }
  out_is '[.data.versions[].revision] | index("'"$revision"'") != null'
done
# Each backup imports into a fresh data directory with its own digest.
device fresh
run 0 --data-dir "$data" backup preview --source "$work/export-a"
out_is '.data.targetDigest == "'"$first_digest"'"'
run 0 --data-dir "$data" backup import --source "$work/export-a" --confirm "$(data_of .data.confirmation)" --overwrite
out_is '.data.targetDigest == "'"$first_digest"'"'
run 0 --data-dir "$data" backup export --destination "$work/export-fresh"
out_is '.data.treeSha256 == "'"$export_tree"'"'
device fresh-b
run 0 --data-dir "$data" backup check --source "$work/b-before"
out_is '.data.valid == true'
run 0 --data-dir "$data" backup preview --source "$work/b-before"
out_is '.data.targetDigest == "'"$b_before_digest"'"'
run 0 --data-dir "$data" backup import --source "$work/b-before" --confirm "$(data_of .data.confirmation)" --overwrite
out_is '.data.targetDigest == "'"$b_before_digest"'"'
# --- 7. B enables beta for Codex, with Ctrl-C during its sync; A's own folder stands in the way -------
device b
run 0 --data-dir "$data" skills snapshot
beta_b=$(data_of '.data.skills[] | select(.name == "beta") | .id')
run 0 --data-dir "$data" skills enable --skill "$beta_b" --agent codex
interrupted 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed"'
device a
skill "$HOME/.codex/skills" beta "A's own beta."
run 0 --data-dir "$data" account sync preview
out_is '.data.deviceProblems == [{"agentId": "codex", "objectKind": "skill", "objectKey": "beta",
  "code": "target_occupied", "path": "'"$HOME/.codex/skills/beta"'"}]'
"$orvane" --data-dir "$data" account sync >"$work/out" 2>"$work/err"
out_is '.ok == false and .error.code == "snapshot_import_device_conflict"'
out_is '.error.detail | startswith("codex: '"$HOME/.codex/skills/beta"' ")'
out_is '.error.detail | contains("The cloud holds revision ")'
grep -qF "A's own beta." "$HOME/.codex/skills/beta/SKILL.md" || fail "A's own folder is left as it was"
# Moved aside, the next sync takes the cloud state and links beta for Codex.
mv "$HOME/.codex/skills/beta" "$work/a-own-beta"
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed"'
[ -L "$HOME/.codex/skills/beta" ] || fail "A links beta for Codex once its own folder is moved aside"

# --- 8. A changes beta while B holds an unsaved edit of it: B's sync refuses, naming beta ------------
device a
run 0 --data-dir "$data" skills snapshot
beta_a=$(data_of '.data.skills[] | select(.name == "beta") | .id')
skill "$HOME/skills" beta "Beta line from A."
take_source_change "$beta_a"
run 0 --data-dir "$data" account sync
out_is '.data.state == "confirmed"'
beta_change=$(data_of .data.accepted.revision)
device b
run 0 --data-dir "$data" skills snapshot
beta_b=$(data_of '.data.skills[] | select(.name == "beta") | .id')
run 0 --data-dir "$data" skills enable --skill "$beta_b" --agent claude-code
echo "B's unsaved line." >>"$HOME/.claude/skills/beta/SKILL.md"
run 1 --data-dir "$data" account sync
out_is '.error.code == "snapshot_content_not_saved" and .error.detail == "beta"'
grep -qF "B's unsaved line." "$HOME/.claude/skills/beta/SKILL.md" || fail "B's edit survives the refused sync"
run 0 --data-dir "$data" skills detail --skill "$beta_b"
out_is '.data.contentHealth == "modified"'
# Saved, the edit is B's change: it meets A's as a conflict, never overwritten.
run 0 --data-dir "$data" skills save --skill "$beta_b"
run 0 --data-dir "$data" account sync
out_is '.data.state == "conflicts" and .data.remote.revision == "'"$beta_change"'"'
grep -qF "B's unsaved line." "$HOME/.claude/skills/beta/SKILL.md" || fail "B's saved edit stays while the conflict waits"

curl -s --cacert "$work/service/ca.pem" "$origin/test/tokens" >"$work/tokens.json"
[ "$(jq 'length' "$work/tokens.json")" -eq 3 ] || fail "three logins started, three tokens"
for access_token in $(jq -r '.[]' "$work/tokens.json"); do
  if grep -rqF -- "$access_token" "$work/outputs" "$work"/data-* "$work"/home-* "$work"/export-* "$work/b-before"; then
    fail "the access token was found in an output or a file"
  fi
done

finish
