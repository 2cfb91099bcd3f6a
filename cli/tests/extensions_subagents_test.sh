#!/usr/bin/env bash
# Extensions, subagents and descriptions from a shell: a fresh HOME, fake agent tools on PATH, a
# temporary data directory, the built program run as a process for every step.
# Usage: extensions_subagents_test.sh ORVANE_PROGRAM DEMO_AGENT_WASM
set -u
orvane=$1
demo_wasm=$2
source "$(dirname "${BASH_SOURCE[0]}")/scratch_folder.sh"
work=$(scratch_folder)
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/bin"
unset XDG_DATA_HOME
data="$work/data"
failures=0

# Fake agent tools. `claude` answers its help probe, and a run (-p, the prompt on standard input)
# with the canned answer, or, when the file "sleep" exists, marks that it started and sleeps, or,
# when the file "garbage" exists, prints no JSON.
cat >"$work/bin/claude" <<EOF
#!/bin/sh
case "\$1" in
  -p)
    /bin/cat >/dev/null
    if [ -e "$work/sleep" ]; then : >"$work/started"; exec /bin/sleep 600; fi
    if [ -e "$work/garbage" ]; then echo "no JSON here"; exit 0; fi
    printf '{"is_error":false,"result":"Canned answer."}'
    ;;
  *) echo "--no-session-persistence --output-format" ;;
esac
EOF
printf '#!/bin/sh\necho "--ephemeral --skip-git-repo-check --json"\n' >"$work/bin/codex"
printf '#!/bin/sh\necho "demo"\n' >"$work/bin/demo-cli"
chmod +x "$work/bin/claude" "$work/bin/codex" "$work/bin/demo-cli"
real_git=$(command -v git)

# A GitHub repository served by `git daemon` on 127.0.0.1, and a `git` wrapper first on PATH that
# maps the GitHub SSH remote onto it.
mkdir -p "$work/remotes"
"$real_git" init -q --bare "$work/remotes/probe.git"
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
  "$real_git" daemon --listen=127.0.0.1 --port="$candidate" --base-path="$work/remotes" --export-all \
    --reuseaddr "$work/remotes" >"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 50); do
    "$real_git" ls-remote "git://127.0.0.1:$candidate/probe.git" >/dev/null 2>&1 && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$daemon_pid" 2>/dev/null; then port=$candidate; break; fi
  daemon_pid=
done
[ -n "$port" ] || { echo "git daemon did not start" >&2; exit 1; }
cat >"$work/bin/git" <<GIT
#!/bin/sh
exec "$real_git" -c "url.git://127.0.0.1:$port/.insteadOf=git@github.com:o/" "\$@"
GIT
chmod +x "$work/bin/git"
export PATH="$work/bin:/usr/bin:/bin"
export GIT_AUTHOR_NAME=Tests GIT_AUTHOR_EMAIL=tests@example.invalid
export GIT_COMMITTER_NAME=Tests GIT_COMMITTER_EMAIL=tests@example.invalid

fail() {
  echo "FAIL: $*" >&2
  echo "  stdout: $(head -c 2000 "$work/out")" >&2
  echo "  stderr: $(head -c 2000 "$work/err")" >&2
  failures=$((failures + 1))
}

# run STATUS ARGS...: runs the program on the data directory, checks the exit status.
run() {
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
out_is() { jq -e "$1" "$work/out" >/dev/null 2>&1 || fail "stdout does not satisfy $1"; }
data_of() { jq -r "$1" "$work/out"; }

skill() {  # skill FOLDER NAME
  mkdir -p "$1/$2"
  printf -- '---\nname: %s\ndescription: The %s skill.\n---\nBody of %s.\n' "$2" "$2" "$2" >"$1/$2/SKILL.md"
}

# Two library skills from a local folder.
skill "$work/skills" alpha
skill "$work/skills" beta
run 0 discover source add --provider local-directory --input "path=$work/skills"
source_id=$(data_of .data.source_id)
run 0 discover snapshot
alpha_item=$(data_of '.data.sources[0].items[] | select(.name == "alpha") | .id')
beta_item=$(data_of '.data.sources[0].items[] | select(.name == "beta") | .id')
run 0 discover decide --set "$alpha_item=managed" --set "$beta_item=managed"
run 0 skills snapshot
alpha_skill=$(data_of '.data.skills[] | select(.name == "alpha") | .id')
beta_skill=$(data_of '.data.skills[] | select(.name == "beta") | .id')
# A subagent is installed only where its skills are enabled.
run 0 skills enable --skill "$alpha_skill" --all-agents
run 0 skills enable --skill "$beta_skill" --all-agents

# --- subagents ---------------------------------------------------------------------------------
printf 'You review code.\n' >"$work/prompt.md"
run 0 subagents create --name reviewer --description "Reviews changes." --member alpha --member beta \
  --prompt-file "$work/prompt.md"
out_is '(.data.operationId | type) == "string" and .data.state == "completed"'
run 0 subagents snapshot
subagent=$(data_of '.data.subagents[] | select(.subagent.name == "reviewer") | .subagent.id')
revision=$(data_of '.data.subagents[] | select(.subagent.name == "reviewer") | .subagent.revision')
[ -n "$subagent" ] || fail "the created subagent is in the snapshot"

run 0 subagents install --agent claude-code --subagent "$subagent"
native="$HOME/.claude/agents/reviewer.md"
[ -f "$native" ] && grep -q "You review code." "$native" || fail "Claude Code's own subagent file is written"
run 0 subagents detail --subagent "$subagent"
out_is '.data.subagent.name == "reviewer" and (.data.installations[] | select(.agentId == "claude-code") | .installed)'
out_is '[.data.members[].name] == ["alpha", "beta"]'

# save: preview, a wrong token, then the printed one, under one request id.
save_request=01a27e8a-3d15-77fb-9fe3-ea1b3e18bb01
printf 'You review code closely.\n' >"$work/prompt2.md"
save=(subagents save --subagent "$subagent" --revision "$revision" --name reviewer --description "Reviews changes."
  --member alpha --prompt-file "$work/prompt2.md" --request-id "$save_request")
run 0 "${save[@]}" --preview
token=$(data_of .data.confirmation)
[ -n "$token" ] && [ "$token" != null ] || fail "a save preview prints a confirmation"
run 41 "${save[@]}" --confirm "0000$token"
out_is '.error.code == "preview_stale"'
grep -q "You review code.$" "$native" || fail "a stale confirmation changes nothing"
run 0 "${save[@]}" --confirm "$token"
grep -q "You review code closely." "$native" || fail "the confirmed save rewrites the agent's file"
run 0 subagents operation status "$save_request"
out_is '.data.operationId == "'"$save_request"'" and .data.state == "completed"'
run 0 subagents operation status 01a27e8a-3d15-77fb-9fe3-ea1b3e18bbff
out_is '.data == null'
run 20 subagents operation status not-a-uuid
out_is '.error.code == "invalid_application_request"'

run 0 subagents snapshot
revision=$(data_of '.data.subagents[] | select(.subagent.id == "'"$subagent"'") | .subagent.revision')
delete_request=01a27e8a-3d15-77fb-9fe3-ea1b3e18bb02
run 0 subagents delete --subagent "$subagent" --revision "$revision" --request-id "$delete_request" --preview
token=$(data_of .data.confirmation)
run 0 subagents delete --subagent "$subagent" --revision "$revision" --request-id "$delete_request" --confirm "$token"
[ ! -e "$native" ] || fail "delete removes the agent's file"
run 0 subagents snapshot
out_is '[.data.subagents[] | select(.subagent.id == "'"$subagent"'")] == []'
run 0 subagents recover
out_is '.data.subagents == []'
# The deleted subagent is not found any more, whatever revision a save names.
for revision in 1 "$revision" 99; do
  run 20 subagents save --subagent "$subagent" --revision "$revision" --name reviewer --description "Reviews." \
    --request-id 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb03 --preview
  out_is '.error.code == "subagent_not_found"'
done

# Role prompt files.
head -c 1048576 /dev/zero | tr '\0' 'a' >"$work/prompt-1mib"
{ cat "$work/prompt-1mib"; printf 'a'; } >"$work/prompt-over"
printf '\357\273\277With a BOM.\n' >"$work/prompt-bom"
mkdir -p "$work/prompt-folder"
while IFS='|' read -r name file status message; do
  run "$status" subagents create --name "$name" --description "A prompt case." --prompt-file "$work/$file"
  if [ "$status" -eq 0 ]; then
    out_is '.data.state == "completed"'
  else
    out_is '.error.code == "invalid_arguments" and .error.message == "'"$message"'"'
  fi
done <<'CASES'
exact|prompt-1mib|0|
over|prompt-over|2|role prompt exceeds 1 MiB
missing|prompt-missing|2|cannot read role prompt
folder|prompt-folder|2|cannot read UTF-8 role prompt
bom|prompt-bom|0|
CASES
run 0 subagents snapshot
out_is '[.data.subagents[].subagent.name] | sort == ["bom", "exact"]'
out_is '.data.subagents[] | select(.subagent.name == "bom") | .subagent.rolePrompt == "\ufeffWith a BOM.\n"'
run 2 subagents save --subagent x --revision 1 --name n --description d --request-id r
run 2 subagents delete --subagent x --revision 1 --request-id r --preview --confirm t
run 2 subagents delete --subagent x --revision -1 --request-id r --preview

# --- descriptions -----------------------------------------------------------------------------
run 0 discover translation agents
out_is 'any(.data[]; .agentId == "claude-code")'
run 0 discover translation run --item "$alpha_item" --language zh-CN --agent claude-code
out_is '.data.items[0].itemId == "'"$alpha_item"'" and .data.items[0].state == "completed"'
out_is '(.data.operationId | length) == 36 and .data.commitMode == "direct"'
run 0 discover translation description --item "$alpha_item"
out_is '.data.confirmedText == "Canned answer." and .data.targetLanguage == "zh-CN"'
run 0 discover snapshot
out_is 'any(.data.descriptionTranslations[]; .itemId == "'"$alpha_item"'" and .confirmedText == "Canned answer.")'
run 0 discover translation description --item "$beta_item"
out_is '.data == null'
run 0 discover translation operation status 01a27e8a-3d15-77fb-9fe3-ea1b3e18bbfe
out_is '.data == null'

# Texts set by hand: trimmed, 1 to 65536 bytes; files and standard input read to a limit.
run 0 discover translation set --item "$beta_item" --text '  x  '
out_is '.data.confirmedText == "x"'
"$orvane" --data-dir "$data" discover translation set --item "$beta_item" --text-file - </dev/null >"$work/out" 2>"$work/err"
out_is '.error.code == "translation_invalid_result"'
head -c 65536 /dev/zero | tr '\0' 'y' >"$work/text-max"
{ cat "$work/text-max"; printf 'y'; } >"$work/text-over"
head -c 2097152 /dev/zero | tr '\0' 'z' >"$work/text-2mib"
while IFS='|' read -r file code; do
  "$orvane" --data-dir "$data" discover translation set --item "$beta_item" --text-file "$file" >"$work/out" 2>"$work/err"
  if [ "$code" = ok ]; then
    out_is '.ok == true and (.data.confirmedText | length) == 65536'
  else
    out_is '.error.code == "'"$code"'"'
  fi
done <<CASES
$work/text-max|ok
$work/text-over|translation_invalid_result
$work/text-2mib|invalid_arguments
/dev/zero|invalid_arguments
$work/missing|invalid_arguments
CASES
run 2 discover translation set --item "$beta_item" --text-file /dev/zero
out_is '.error.message == "cannot read description"'
run 2 discover translation set --item "$beta_item"
run 2 discover translation set --item "$beta_item" --text a --text-file b

# An agent that prints no JSON: the failure names the item and the reason.
: >"$work/garbage"
run 20 discover translation run --item "$beta_item" --language en --agent claude-code
out_is '.error.code == "translation_failed" and .error.retryable == true'
out_is '.error.detail == "'"$beta_item"': invalid_output"'
rm -f "$work/garbage"

# Ctrl-C while the agent runs: one cancellation request, the wait ends cancelled (130).
: >"$work/sleep"
"$orvane" --data-dir "$data" discover translation run --item "$beta_item" --language en --agent claude-code \
  >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do [ -e "$work/started" ] && break; sleep 0.1; done
[ -e "$work/started" ] || fail "the agent's tool was started"
kill -INT "$pid"
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "an interrupted run exits 130, not $status"
out_is '.error.code == "translation_cancelled" and .error.retryable == false and (.error.operation_id | length) == 36'
rm -f "$work/sleep"

# Source descriptions: a local folder offers no description input; a GitHub repository does.
run 20 discover source description set --source "$source_id" --text ' Skills for tests. '
out_is '.error.code == "translation_source_unavailable"'
run 0 discover source description show --source "$source_id"
out_is '.data == null'
"$real_git" init -q --bare -b main "$work/remotes/r.git"
"$real_git" clone -q "$work/remotes/r.git" "$work/checkout" 2>/dev/null
skill "$work/checkout/skills" gamma
"$real_git" -C "$work/checkout" add -A
"$real_git" -C "$work/checkout" commit -q -m "one skill"
"$real_git" -C "$work/checkout" push -q origin HEAD:main
run 0 discover source add --provider github --input url=git@github.com:o/r.git
github_source=$(data_of .data.source_id)
run 0 discover source description run --source "$github_source" --language en --agent claude-code
out_is '.data.items[0].itemId == "'"$github_source"'" and .data.items[0].state == "completed"'
run 0 discover source description show --source "$github_source"
out_is '.data.confirmedText == "Canned answer." and .data.targetLanguage == "en"'
run 0 discover source description set --source "$github_source" --text ' Skills for tests. '
out_is '.data.confirmedText == "Skills for tests."'
run 0 discover snapshot
out_is 'any(.data.sourceDescriptions[]; .itemId == "'"$github_source"'" and .confirmedText == "Skills for tests.")'
run 0 discover source description status 01a27e8a-3d15-77fb-9fe3-ea1b3e18bbfd
out_is '.data == null'
run 0 discover source description cancel 01a27e8a-3d15-77fb-9fe3-ea1b3e18bbfd
out_is '.data == {"cancel_requested": false}'

# --- extensions --------------------------------------------------------------------------------
run 0 extensions snapshot
out_is '.data.activeIds | index("agent.codex") != null'
revision=$(data_of .data.revision)

# A user agent package, packed here from the extension runtime's test guest: two previews agree;
# a commit with another revision changes nothing; with the printed values it is pending, and the
# next run has it active with its agent detected.
mkdir -p "$work/package"
cat >"$work/package/extension.toml" <<'EOF'
id = "agent.demo"
name = "Demo 1.0.0"
version = "1.0.0"
publisher = "Tests"
api_major = 1
platforms = ["linux"]
capabilities = ["agent.v1"]
permissions = ["file_sources", "cli_probe"]
agent_id = "demo"
cli_program = "demo-cli"
skill_root = ".demo/skills"
file_source_roots = [".demo"]
EOF
cp "$demo_wasm" "$work/package/extension.wasm"
# A manifest that names a folder of the data directory is refused at preview, naming the field.
mkdir -p "$work/hostile"
sed 's|^file_source_roots = .*|file_source_roots = [".demo"]\nsubagent_roots = [".local/share/dev.orvane.desktop/content"]|; s|"cli_probe"\]|"cli_probe", "subagent_files"]|' \
  "$work/package/extension.toml" >"$work/hostile/extension.toml"
cp "$demo_wasm" "$work/hostile/extension.wasm"
(cd "$work/hostile" && zip -q -0 -X "$work/hostile/hostile.orvx" extension.toml extension.wasm) || fail "the package is packed"
run 1 extensions preview-install --path "$work/hostile/hostile.orvx"
out_is '.error.code == "extension_package_invalid" and .error.field == "subagent_roots"'
out_is '.error.detail_code == "manifest_subagent_roots_in_data_directory" and (.error.detail | contains("reaches the data directory"))'
package="$work/package/demo.orvx"
(cd "$work/package" && zip -q -0 -X "$package" extension.toml extension.wasm) || fail "the package is packed"
run 0 extensions preview-install --path "$package"
token=$(data_of .data.token)
registry=$(data_of .data.registryRevision)
out_is '.data.manifest.id == "agent.demo" and (.data.token | length) == 64'
run 0 extensions preview-install --path "$package"
[ "$(data_of .data.token)" = "$token" ] && [ "$(data_of .data.registryRevision)" = "$registry" ] ||
  fail "two previews of one package print the same token and revision"
grants=(--grant cli-probe --grant file-sources --grant cli-probe)
# The token covers the revision; a change made meanwhile makes the printed revision stale.
run 1 extensions commit-install --path "$package" --token "$token" --revision $((registry + 1)) "${grants[@]}"
out_is '.error.code == "extension_preview_expired"'
run 0 extensions set-enabled --id agent.opencode --enabled --revision "$registry"
run 1 extensions commit-install --path "$package" --token "$token" --revision "$registry" "${grants[@]}"
out_is '.error.code == "extension_stale_revision"'
run 1 extensions commit-install --path "$work/package/missing.orvx" --token "$token" --revision "$registry"
out_is '.error.code == "extension_package_invalid"'
run 0 extensions snapshot
out_is 'all(.data.records[]; .id != "agent.demo")'
run 0 extensions preview-install --path "$package"
token=$(data_of .data.token)
registry=$(data_of .data.registryRevision)
run 0 extensions commit-install --path "$package" --token "$token" --revision "$registry" "${grants[@]}"
out_is '(.data.pendingIds | index("agent.demo")) != null and (.data.activeIds | index("agent.demo")) == null'
out_is '.data.records[] | select(.id == "agent.demo") | .permissions == ["file_sources", "cli_probe"]'
run 0 extensions snapshot
out_is '(.data.activeIds | index("agent.demo")) != null and .data.pendingIds == []'
run 0 subagents snapshot
out_is 'any(.data.agents[]; .agent.id == "demo")'

# Disabling Codex's extension: still active in this run, frozen in the next.
run 0 extensions snapshot
revision=$(data_of .data.revision)
run 0 extensions set-enabled --id agent.codex --revision "$revision"
out_is '(.data.activeIds | index("agent.codex")) != null and (.data.pendingIds | index("agent.codex")) != null'
revision=$(data_of .data.revision)
run 30 skills enable --skill "$alpha_skill" --agent codex
out_is '.error.code == "agent_extension_inactive"'
run 0 extensions snapshot
out_is '(.data.activeIds | index("agent.codex")) == null'

# Disabling the GitHub extension freezes its provider in the next run; enabling restores it.
# (Callers see the public message of the provider's code, not the frozen provider's own text.)
run 0 extensions set-enabled --id source.github --revision "$revision"
revision=$(data_of .data.revision)
run 0 discover providers
out_is '.data[] | select(.id == "github") | .availability.state == "unavailable" and .availability.code == "provider_unavailable"'
run 20 discover source refresh --source "$github_source"
out_is '.error.code == "provider_unavailable"'
run 0 extensions set-enabled --id source.github --enabled --revision "$revision"
revision=$(data_of .data.revision)
run 0 discover providers
out_is '.data[] | select(.id == "github") | .availability.state == "available"'
run 0 discover source refresh --source "$github_source"

# The last enabled agent extension cannot be disabled.
for id in agent.claude-code agent.opencode agent.demo; do
  run 0 extensions set-enabled --id "$id" --revision "$revision"
  revision=$(data_of .data.revision)
done
run 30 extensions set-enabled --id agent.openclaw --revision "$revision"
out_is '.error.code == "extension_agent_required"'
run 1 extensions set-enabled --id agent.codex --enabled --revision $((revision - 1))
out_is '.error.code == "extension_stale_revision"'
run 0 extensions set-enabled --id agent.codex --enabled --revision "$revision"
# A permission is typed as printed or with hyphens; an unknown one is a usage error.
run 2 extensions grant --id agent.codex --permission network --revision 1
run 1 extensions grant --id agent.codex --permission git_sources --revision 1
out_is '.error.code == "extension_stale_revision" and (.error.detail | contains("not 1 as seen"))'
run 2 extensions remove --id agent.codex --revision 18446744073709551616

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
