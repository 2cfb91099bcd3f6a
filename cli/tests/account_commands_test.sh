#!/usr/bin/env bash
# The `account` group from a shell: what the parser accepts and refuses, the sync queries that
# answer without a library (and create nothing), and the checks of decisions files, source
# mappings and backup destinations before anything reaches the library.
# Usage: account_commands_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "${BASH_SOURCE[0]}")/scratch_folder.sh"
work=$(scratch_folder)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME
# Nothing here may reach a real service.
export ORVANE_ACCOUNT_SERVICE_ORIGIN=https://account.orvane.invalid
export ORVANE_ACCOUNT_SYNC_ORIGIN=https://sync.orvane.invalid
failures=0

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}

run() {  # run STATUS ARGS...
  local expected=$1
  shift
  "$orvane" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }

# --- the parser: refused command lines exit 2 and print nothing on stdout ---------------------
while IFS='|' read -r words; do
  # shellcheck disable=SC2086
  run 2 $words
  [ ! -s "$work/out" ] || fail "orvane $words printed on stdout"
done <<'EOF'
account
account login --language de
account login --device-name
account reset-credentials
account sync bogus
account sync version
account sync version --revision abc
account sync resolve --decisions d.json
account sync resolve --decisions= --confirm x
account sync restore --confirm x
account sync restore --confirm x --cloud-backup --overwrite
account sync restore --confirm x --backup-to= 
account sync history --cursor a --cursor b
EOF
run 2 account login --language de
grep -q "zh-CN" "$work/err" || fail "a refused language names the allowed ones"
run 2 --json account sync restore --confirm x
out_is '.ok == false and .error.code == "invalid_arguments"'

# --- the queries without a library -------------------------------------------------------------
missing="$work/missing"
run 0 --data-dir "$missing" account sync status
out_is '.ok == true and .data == null'
[ ! -e "$missing" ] || fail "the status query created the data directory"
while IFS='|' read -r status code words; do
  # shellcheck disable=SC2086
  run "$status" --data-dir "$missing" $words
  out_is ".ok == false and .error.code == \"$code\""
  [ ! -e "$missing" ] || fail "orvane $words created the data directory"
done <<'EOF'
2|snapshot_history_invalid_request|account sync version 0123456789ABCDEF0123456789abcdef01234567
2|snapshot_history_invalid_request|account sync version 0123456789abcdef0123456789abcdef0123456
2|snapshot_history_invalid_request|account sync version 0000000000000000000000000000000000000000
30|account_login_required|account sync history
30|account_login_required|account sync version 0123456789abcdef0123456789abcdef01234567
EOF
# An empty cursor is the empty text, with or without the equals sign.
run 30 --data-dir "$missing" account sync history --cursor=
out_is '.error.code == "account_login_required"'
run 30 --data-dir "$missing" account sync history --cursor ""
out_is '.error.code == "account_login_required"'
[ ! -e "$missing" ] || fail "the history query created the data directory"
# A flag given a value is a usage error, whatever the value, and nothing is touched.
while IFS='|' read -r words; do
  # shellcheck disable=SC2086
  run 2 --data-dir "$missing" $words
  [ ! -s "$work/out" ] || fail "orvane $words printed on stdout"
  grep -q "unexpected value '.*' for '--.*' found; no more were expected" "$work/err" || fail "orvane $words names the flag"
  [ ! -e "$missing" ] || fail "orvane $words created the data directory"
done <<'EOF'
account reset-credentials --confirm=false
account reset-credentials --confirm=true
account reset-credentials --confirm=
account sync restore --confirm C --overwrite=false
account status --recheck=no
backup import --source s --confirm c --overwrite=false
extensions set-enabled --id x --revision 1 --enabled=false
discover source remove --source s --yes=false
skills enable --skill s --all-agents=false
discover snapshot --json=false
EOF
run 2 --data-dir "$missing" account sync history --cursor "a b"
out_is '.error.code == "snapshot_history_invalid_request" and .error.message == "The operation could not be completed."'
run 2 --data-dir "$missing" account sync history --cursor "$(head -c 1025 /dev/zero | tr '\0' c)"
out_is '.error.code == "snapshot_history_invalid_request"'

# --- arguments checked before the library is asked -----------------------------------------------
data="$work/data"
printf '[]' >"$work/empty.json"
printf '{}' >"$work/object.json"
printf '[] x' >"$work/trailing.json"
printf '[{"conflict":{"path":"a","pointer":"","kind":"file"},"choice":{"type":"local"},"extra":1}]' >"$work/extra.json"
while IFS='|' read -r message words; do
  # shellcheck disable=SC2086
  run 2 --data-dir "$data" $words
  out_is ".error.code == \"invalid_arguments\" and .error.message == \"$message\""
done <<EOF
cannot read synchronization decisions|account sync conflicts --decisions $work/none.json
synchronization decisions must be a valid JSON array|account sync conflicts --decisions $work/object.json
synchronization decisions must be a valid JSON array|account sync conflicts --decisions $work/trailing.json
synchronization decisions must be a valid JSON array|account sync conflicts --decisions $work/extra.json
cannot read synchronization decisions|account sync resolve --decisions $work/none.json --confirm x --map-source bad
source mapping must use SOURCE_KEY=PATH|account sync conflicts --decisions $work/empty.json --map-source =x
source mapping must use SOURCE_KEY=PATH|account sync preview --map-source key=
source mapping keys must be unique|account sync preview --map-source a=1 --map-source a=1
source mapping must use SOURCE_KEY=PATH|account sync restore --confirm x --backup-to .. --map-source bad
backup destination must name a new folder|account sync restore --confirm x --backup-to $work/..
backup destination must name a new folder|account sync restore --confirm x --backup-to /
backup destination must name a new folder|account sync restore --confirm x --backup-to $work/kept/.
backup destination must name a new folder|backup import --source $work --confirm x --backup-to $work/kept/.
backup destination must name a new folder|backup import --source $work --confirm x --backup-to $work/kept/..
EOF


if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "account commands: all passed"
