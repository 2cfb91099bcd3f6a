#!/usr/bin/env bash
# Input that cannot be trusted, from a shell: every file the program reads whole refuses an
# endless device, a named pipe, a folder and a file over its limit at once, naming the file and
# the limit; a repository address carrying a user and password leaves the token in no answer,
# progress line, file or database; a batch add in which every input fails is a failure that
# lists each input's failure, while a batch that adds some sources still answers them.
# Usage: input_bounds_test.sh ORVANE_PROGRAM
set -u
orvane=$1
source "$(dirname "$0")/shell_checks.sh"
device main
o() { run "$1" --data-dir "$data" "${@:2}"; }
mib=$((1024 * 1024))

# --- every file read whole, against what must not be read whole -------------------------------
mkfifo "$work/pipe"
mkdir -p "$work/folder"
printf '\xff\xfe' >"$work/not-text"
while IFS='|' read -r limit unreadable over command; do
  truncate -s "$((limit + 1))" "$work/over"
  while IFS='|' read -r file message why; do
    # shellcheck disable=SC2086
    o 2 $command "$file"
    out_is '.error.code == "invalid_arguments" and .error.message == "'"$message"'"'
    out_is '.error.detail == "'"$file $why"'"'
  done <<FILES
/dev/zero|$unreadable|is not a regular file (a folder, a named pipe or a device)
$work/pipe|$unreadable|is not a regular file (a folder, a named pipe or a device)
$work/folder|$unreadable|is not a regular file (a folder, a named pipe or a device)
$work/over|$over|is larger than the limit of $((limit / mib)) MiB ($limit bytes)
FILES
done <<READERS
$((16 * mib))|cannot read source inputs|cannot read source inputs|discover source add-batch --provider local-directory --file
$((16 * mib))|cannot read synchronization decisions|cannot read synchronization decisions|account sync conflicts --decisions
$((1 * mib))|cannot read UTF-8 role prompt|role prompt exceeds 1 MiB|subagents create --name bounded --description Bounded. --prompt-file
$((1 * mib))|cannot read description|cannot read description|discover translation set --item some-item --text-file
READERS
# An extension package is refused the same way, with the package's own codes.
truncate -s "$((16 * mib + 1))" "$work/over"
for file in /dev/zero "$work/pipe" "$work/folder"; do
  o 1 extensions preview-install --path "$file"
  out_is '.error.detail_code == "package_unreadable" and .error.detail == "package_io: cannot read '"$file"': not a regular file"'
done
o 1 extensions preview-install --path "$work/over"
out_is '.error.detail_code == "package_too_large" and .error.detail == "invalid_package: package exceeds 16 MiB"'
# Standard input is read up to the same limit, and bytes that are not UTF-8 are named.
run 2 --data-dir "$data" discover source add-batch --provider local-directory --file - </dev/zero
out_is '.error.detail == "standard input is larger than the limit of 16 MiB (16777216 bytes)"'
o 2 discover source add-batch --provider local-directory --file "$work/not-text"
out_is '.error.detail == "'"$work/not-text"' is not UTF-8 text"'

# --- a repository address with a user and password -------------------------------------------
token=TOKEN-k3f9q2
o 20 --progress jsonl discover source add --provider github --input "url=https://user:$token@github.com/owner/repo"
out_is '.error.code == "invalid_input" and .error.detail == "https://***@github.com/owner/repo"'
printf '[{"url": "https://%s@github.com/a/b"}, {"url": "https://me:%s@example.test/c"}]' "$token" "$token" >"$work/urls.json"
o 20 --progress jsonl discover source add-batch --provider github --file "$work/urls.json"
out_is '[.error.failed[].error.detail] == ["https://***@github.com/a/b", "https://***@example.test/c"]'
o 0 discover operation status "$(jq -r .error.operation_id "$work/outputs/$((step - 1)).out")"
o 0 discover snapshot
grep -rl -- "$token" "$work/outputs" "$data" && fail "the token is in an answer, a progress line or a file"
sqlite3 "$data/state.sqlite3" .dump | grep -q -- "$token" && fail "the token is in the state database"

# --- batches in which every input fails, and in which some do --------------------------------
mkdir -p "$work/skills"
skill "$work/skills" alpha "Alpha."
printf '[{"path": "%s"}, {"path": "%s"}]' "$work/nowhere" "$work/folder/none" >"$work/none.json"
o 20 discover source add-batch --provider local-directory --file "$work/none.json"
out_is '.error.code == "sources_not_added" and ([.error.failed[].index] == [0, 1])'
out_is '[.error.failed[].error.code] == ["invalid_input", "invalid_input"]'
out_is '.error.detail | startswith("all 2 inputs failed; the first, input 0, with invalid_input: ")'
printf '[{"path": "%s"}, {"path": "%s"}]' "$work/nowhere" "$work/skills" >"$work/some.json"
o 0 discover source add-batch --provider local-directory --file "$work/some.json"
out_is '([.data.failed[].index] == [0]) and ([.data.succeeded[].index] == [1])'

finish
