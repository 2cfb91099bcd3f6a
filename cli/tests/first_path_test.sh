#!/usr/bin/env bash
# The command line end to end against a real data directory: a fresh HOME, fake `claude` and
# `codex` tools on PATH, local skill folders, the built program run as a process.
# Usage: first_path_test.sh ORVANE_PROGRAM EXPECTED_VERSION
set -u
orvane=$1
version=$2
source "$(dirname "$0")/shell_checks.sh"
device main

# --- the parser, help and version -----------------------------------------------------------
run 2
[ ! -s "$work/out" ] && grep -q "Usage:" "$work/err" || fail "orvane alone prints its help on stderr"
run 0 --version
[ "$(cat "$work/out")" = "orvane $version" ] || fail "--version prints the name and the version"
run 0 --help
grep -q "discover" "$work/out" || fail "--help prints the root's help on stdout"
run 2 skills
grep -q "enable" "$work/err" || fail "a group alone shows its help as the error"
run 0 help skills
grep -q "enable" "$work/out" || fail "help SUBCOMMAND prints that command's help"
run 2 help nope
# A word that names no command, or an option the group lacks, is named in the one-line error.
run 2 bogus
head -n 1 "$work/err" | grep -qx "error: unrecognized subcommand 'bogus'" || fail "an unknown command is named"
run 2 skills --bogus
head -n 1 "$work/err" | grep -qx "error: unexpected argument '--bogus' found" || fail "an unknown option is named"

# Usage errors: exit 2, the parser's text on stderr and nothing on stdout.
while IFS= read -r line; do
  eval "set -- $line"
  run 2 "$@"
  [ ! -s "$work/out" ] || fail "orvane $line prints nothing on stdout"
done <<'CASES'
account
discover operation
--progress json skills snapshot
--data-dir '' skills snapshot
skills enable --skill s
skills enable --skill s --agent a --all-agents
skills disable --skill s --agent a --request-id r
skills resolve-conflict --item i --resolution RENAME
skills operation status
discover decide --preview
discover decide --set a=managed --preview --confirm c
discover source refresh --provider p --source s
discover compare i
CASES

# With --json anywhere, a usage error is a pretty envelope.
run 2 bogus --json
out_is '.ok == false and .error.code == "invalid_arguments" and .error.retryable == false'
[ "$(wc -l <"$work/out")" -gt 1 ] || fail "a --json envelope is pretty printed"

# --- confirmation gates: refused before the data directory is touched -----------------------
refused="$work/refused"
while IFS= read -r line; do
  eval "set -- $line"
  run 40 --data-dir "$refused" "$@"
  out_is '.error.code == "confirmation_required"'
done <<'CASES'
discover source remove --source x
skills resolve-conflict --item Abc --resolution use-current --confirm abc
skills restore --skill s --version v1 --confirm v2
skills restore --skill s --version v1
CASES
run 40 --data-dir "$refused" discover source remove --source x
out_is '.error.message == "source removal requires --yes" and .error.retryable == false'
[ ! -e "$refused" ] || fail "a refused command creates no data directory"

# --- discover: a local folder, its candidates, decisions --------------------------------------
skill "$work/first" alpha "First alpha."
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/first"
out_is '.ok == true and .version == "'"$version"'" and (.data.source_id | type) == "string"'
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "without --json the envelope is one line"
grep -q "^first: completed (1 candidates)$" "$work/err" || fail "a human progress line on stderr"
first_source=$(data_of .data.source_id)

run 0 --data-dir "$data" --progress jsonl discover source refresh --source "$first_source"
jq -e -s 'length > 0 and all(.[]; (.type == "preview" or .type == "operation") and has("data"))' "$work/err" \
  >/dev/null || fail "--progress jsonl writes JSON lines"
jq -e -s 'any(.[]; .type == "operation" and .data.state == "completed")' "$work/err" >/dev/null ||
  fail "the operation's end is a JSON line"
run 0 --json discover source refresh --source "$first_source" --data-dir "$data"
[ ! -s "$work/err" ] || fail "--json alone writes no progress"

# Texts of --input and --set that are refused before the runtime is called.
printf '[]' >"$work/empty.json"
while IFS='|' read -r message args; do
  eval "set -- $args"
  run 2 --data-dir "$data" "$@"
  out_is '.error.code == "invalid_arguments" and .error.message == "'"$message"'"'
done <<'CASES'
source input must use KEY=VALUE|discover source add --provider local-directory --input path
source input key must not be empty|discover source add --provider local-directory --input =x
invalid source provider id: Bad Id|discover source add --provider 'Bad Id'
decision must use ITEM_ID=DECISION|discover decide --set item
decision item id must not be empty|discover decide --set =managed
invalid variant: |discover decide --set item=
invalid variant: kept|discover decide --set a=managed --set b=kept
source refresh requires exactly one of --provider or --source|discover source refresh
source inputs must not be empty|discover source add-batch --provider local-directory --file "$work/empty.json"
CASES

run 0 --data-dir "$data" discover snapshot
out_is '.data.sources | length == 1'
out_is '.data.sources[0].items[0].decision == "pending" and .data.sources[0].items[0].name == "alpha"'
item=$(data_of '.data.sources[0].items[0].id')
run 0 --data-dir "$data" discover decide --set "$item=MANAGED" --preview
out_is '(.data.confirmation | type) == "string"'
run 0 --data-dir "$data" discover decide --set "$item=managed"
out_is '.data == ["'"$item"'"]'
[ -n "$(ls "$data/content/sha256")" ] || fail "the managed skill is in the content store"
[ -n "$(git --git-dir "$data/versions.git" for-each-ref)" ] || fail "the managed skill has a version"

# Another folder with the same skill name and other content: the name conflict.
skill "$work/second" alpha "Second alpha."
run 0 --data-dir "$data" discover source add --provider local-directory --input "path=$work/second"
second_source=$(data_of .data.source_id)
run 0 --data-dir "$data" discover snapshot
other=$(data_of '.data.sources[] | select(.id == "'"$second_source"'") | .items[0].id')
run 30 --data-dir "$data" discover decide --set "$other=managed"
out_is '.error.code == "skill_name_conflict" and .error.conflict.itemId == "'"$other"'"'
run 0 --data-dir "$data" discover compare --item "$other"
out_is '.data.totalChanges == 1 and .data.changes[0].path == "SKILL.md"'

run 2 --data-dir "$data" discover operation status 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb54
out_is '.error.message == "source operation was not found: 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb54"'

# --- skills: links for the detected agents, the switch, the operation, location, recovery ------
run 0 --data-dir "$data" skills snapshot
out_is '[.data.agents[].id] == ["claude-code", "codex"]'
# A relative --home and --data-dir are the working folder's: the same agents, not every one left
# out, and the same library.
cd "$(dirname "$HOME")"
run 0 --data-dir "$(basename "$data")" --home "$(basename "$HOME")" skills snapshot
cd - >/dev/null
out_is '[.data.agents[].id] == ["claude-code", "codex"] and (.data.skills | length) == 1'
skill_id=$(data_of '.data.skills[0].id')
run 0 --data-dir "$data" skills enable --skill "$skill_id" --all-agents
out_is '.data.value.master.state == "on"'
operation=$(data_of .data.operationId)
for agent_root in .claude/skills .codex/skills; do
  [ -L "$HOME/$agent_root/alpha" ] || fail "a link in $agent_root"
done
[ ! -e "$HOME/.config/opencode" ] && [ ! -e "$HOME/.openclaw" ] || fail "no link for an agent that is not there"
run 0 --data-dir "$data" skills snapshot
out_is '.data.skills[0].master.state == "on"'
run 0 --data-dir "$data" skills operation status "$operation"
out_is '.data.state == "completed" and .data.operationId == "'"$operation"'"'
run 0 --data-dir "$data" skills location --skill "$skill_id" --agent codex
out_is '.data == {"path": "'"$HOME/.codex/skills/alpha"'"}'
run 0 --data-dir "$data" skills disable --skill "$skill_id" --agent claude-code
[ ! -e "$HOME/.claude/skills/alpha" ] && [ -L "$HOME/.codex/skills/alpha" ] || fail "disable for one agent"
run 0 --data-dir "$data" skills recover
out_is '.data == {"recovered": true, "finished": [], "undone": [], "unsettled": [], "keptEdits": []}'
run 2 --data-dir "$data" skills resolve-conflict --item "$other" --resolution rename --confirm "$other"
out_is '.error.message == "--name is required only for the rename resolution"'

# --- built-in skills: this build ships none, a remembered definition is listed ------------------
run 0 --data-dir "$data" skills builtin list
out_is '.data == []'
sqlite3 -cmd '.timeout 10000' "$data/state.sqlite3" "UPDATE sources SET metadata_json = '{\"version\":1,\"entries\":[{\"id\":\"helper\",\"name\":\"helper\",\"displayName\":\"Helper\",\"zhCn\":\"z\",\"en\":\"e\"}]}' WHERE provider_id = 'bundled-skills'"
run 0 --data-dir "$data" skills builtin list
out_is '.data | length == 1 and .[0].id == "helper" and .[0].hidden == false and .[0].sourceMissing == true'
run 0 --data-dir "$data" skills builtin hide --id helper
out_is '.data | length == 1 and .[0].hidden == true'
run 0 --data-dir "$data" skills builtin list
out_is '.data[0].hidden == true'
run 0 --data-dir "$data" skills builtin restore --id helper
out_is '.data | length == 1 and .[0].hidden == false'
while IFS= read -r line; do
  eval "set -- $line"
  run 30 --data-dir "$data" "$@"
  out_is '.error.code == "builtin_not_found"'
done <<'CASES'
skills builtin hide --id nope
skills builtin restore --id nope
skills builtin install --id helper --agent codex
CASES

# A source removed with --yes reports what it removed.
run 0 --data-dir "$data" discover source remove --source "$second_source" --yes
out_is '.data == {"diagnostics": [], "removed": "'"$second_source"'"}'

# A source name's control characters are escaped in the human progress line.
odd="odd$(printf '\033')[31m$(printf '\177')"
skill "$work/$odd" beta "Beta."
# (Whether such a source may be kept is the back end's matter; only the progress line is checked.)
"$orvane" --data-dir "$data" discover source add --provider local-directory --input "path=$work/$odd" \
  >"$work/out" 2>"$work/err"
grep -qF 'odd\x1b[31m\x7f: completed (1 candidates)' "$work/err" || fail "control characters are escaped"
! grep -q "$(printf '\033')" "$work/err" || fail "no control character reaches the terminal"

finish
