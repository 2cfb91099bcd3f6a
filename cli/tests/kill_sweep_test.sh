#!/usr/bin/env bash
# Kills at random moments, from a shell: `skills restore`, `skills sync` and `skills remove` of a
# skill adopted from an agent's own folder, and `skills enable` of one from a local source, each
# run as the real program and killed (SIGKILL, with whatever it started) at a seeded random moment
# of its run, then `skills recover`. After each kill nothing of the user's is lost: the agent's
# folder and every version's bytes are still on disk, every agent link resolves, the state
# database and versions.git are sound, no change is left unsettled and recovery's answer lists
# each change as the journal holds it. Every check goes through commands, links and folders a
# user sees, not through where the library happens to keep its copies.
# Usage: kill_sweep_test.sh ORVANE_PROGRAM [KILLS_PER_COMMAND] [SEED]
set -u
orvane=$1
kills=${2:-6}
RANDOM=${3:-9041}
source "$(dirname "$0")/shell_checks.sh"
device main
# Leak reports are the other tests' business; here they only slow each of the many runs.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
set -m  # each background run leads a process group of its own, so a kill takes its children too

run() {
  local expected=$1
  shift
  "$orvane" --data-dir "$data" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "orvane $* exited $status, expected $expected"
  return 0
}
# gamma FOLDER TEXT: the skill's folder as the user wrote it, a member file beside SKILL.md.
gamma() {
  skill "$1" gamma "$2"
  printf 'Notes for %s\n' "$2" >"$1/gamma/notes.md"
}
manage() { run 0 discover decide --set "$1=managed"; }
center_of() {
  run 0 skills snapshot
  data_of '.data.skills[] | select(.name == "'"$1"'") | .id'
}
# Adds $work/source as a local source and takes its gamma into the library, as `center`.
manage_source_gamma() {
  run 0 discover source add --provider local-directory --input "path=$work/source"
  local_source=$(data_of .data.source_id)
  run 0 discover snapshot
  manage "$(data_of '.data.sources[] | select(.id == "'"$local_source"'") | .items[] | select(.name == "gamma") | .id')"
  center=$(center_of gamma)
}
# Writes TEXT into the skill through the agent's link, as an editor would (the copy behind the
# link may be read-only).
edit_through_link() {
  local file
  file=$(readlink -f "$HOME/.claude/skills/gamma/SKILL.md")
  chmod u+w "$(dirname "$file")" "$file"
  printf -- '---\nname: gamma\ndescription: The gamma skill.\n---\n%s\n' "$1" >"$file"
}
# A skill that was only in Claude's folder, discovered, taken in and enabled for every agent.
adopt_from_claude() {
  gamma "$HOME/.claude/skills" "Claude's own gamma."
  cp -a "$HOME/.claude/skills/gamma" "$work/claude-gamma"
  run 0 discover source refresh --provider agent-filesystem
  run 0 discover snapshot
  manage "$(data_of '.data.sources[] | select(.provider_id == "agent-filesystem") | .items[] |
    select(.name == "gamma") | .id')"
  center=$(center_of gamma)
  run 0 skills enable --skill "$center" --all-agents
  [ -L "$HOME/.claude/skills/gamma" ] || fail "the agent's folder is adopted"
}

# --- the checks after each kill and recovery ---------------------------------------------------
# kept EXPECTED_FOLDER: some folder in the home or the data directory holds the expected folder's
# files byte for byte (the library's copy, an agent's saved original or its folder given back).
kept() {
  local manifest folder
  while IFS= read -r -d '' manifest; do
    folder=$(dirname "$manifest")
    cmp -s "$manifest" "$1/SKILL.md" && cmp -s "$folder/notes.md" "$1/notes.md" && return 0
  done < <(find -L "$HOME" "$data" -name SKILL.md -type f -print0 2>/dev/null)
  return 1
}
# The text that both agents show for gamma; "gone" where an agent has none.
shown() {
  local agent_root texts=
  for agent_root in .claude/skills .codex/skills; do
    if [ -e "$HOME/$agent_root/gamma/SKILL.md" ]; then texts+="$(tail -n 1 "$HOME/$agent_root/gamma/SKILL.md")|"
    else texts+="gone|"; fi
  done
  printf '%s' "$texts"
}
# sound LABEL: recovery settled everything and the library is whole.
sound() {
  local label=$1 link
  run 0 skills recover
  out_is '.data.recovered == true and .data.unsettled == []'
  [ "$(sqlite3 "$data/state.sqlite3" 'PRAGMA integrity_check')" = ok ] || fail "$label: the state database is damaged"
  [ "$(sqlite3 "$data/state.sqlite3" "SELECT count(*) FROM mutations WHERE state = 'prepared' OR (state = 'committed' AND kind <> 'ingest')")" = 0 ] ||
    fail "$label: a change is left unsettled"
  # The answer is the journal: a change listed as finished reached "completed", one listed as
  # undone "rolled_back".
  local list state id
  for list in finished:completed undone:rolled_back; do
    state=${list#*:}
    for id in $(data_of ".data.${list%%:*}[].operationId"); do
      [ "$(sqlite3 "$data/state.sqlite3" "SELECT state FROM mutations WHERE id = '$id'")" = "$state" ] ||
        fail "$label: recovery lists $id under ${list%%:*}, the journal holds it otherwise"
    done
  done
  git --git-dir="$data/versions.git" fsck --no-progress >"$work/fsck" 2>&1 || fail "$label: git fsck: $(cat "$work/fsck")"
  for link in "$HOME"/.claude/skills/* "$HOME"/.codex/skills/*; do
    [ -L "$link" ] || continue
    [ -f "$link/SKILL.md" ] || fail "$label: the agent link $link does not resolve"
  done
}

# sweep NAME: `set_up` makes the starting state in a fresh home and data directory and sets
# `command`; that command is run once uncut (then `after_done LABEL`), and then `$kills` times
# killed at a moment drawn from the uncut run's length, each kill recovered and followed by
# `after_kill LABEL`, which sets `outcome` to "before" or "after". A kill undone leaves the
# starting state, so the next kill starts from it; after a finished one the state is made anew
# (never copied: the library records the identity of the folders and links it made, which a copy
# does not keep). The last state left "before" must still let the command run to its end.
sweep() {
  local name=$1 started ended length at label pid
  local -A tally=([before]=0 [after]=0)
  fresh
  set_up
  started=$(date +%s%N)
  "$orvane" --data-dir "$data" "${command[@]}" >"$work/out" 2>"$work/err" || fail "$name: the uncut run failed"
  ended=$(date +%s%N)
  length=$(((ended - started) / 1000 + 1))
  sound "$name, uncut"
  after_done "$name, uncut"
  outcome=after
  for kill in $(seq "$kills"); do
    if [ "$outcome" = after ]; then
      fresh
      set_up
    fi
    at=$(((RANDOM * 32768 + RANDOM) % length))
    label="$name, kill $kill after ${at}us"
    "$orvane" --data-dir "$data" "${command[@]}" >"$work/out" 2>"$work/err" &
    pid=$!
    sleep "$(printf '%d.%06d' $((at / 1000000)) $((at % 1000000)))"
    kill -KILL -- -"$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # What the killed run started goes with it before recovery looks.
    while kill -0 -- -"$pid" 2>/dev/null; do sleep 0.02; done
    sound "$label"
    outcome=
    after_kill "$label"
    [ -n "$outcome" ] || outcome=after
    tally[$outcome]=$((tally[$outcome] + 1))
  done
  echo "$name: ${tally[before]} kills undone, ${tally[after]} finished"
  if [ "$outcome" = before ]; then
    run 0 "${command[@]}"
    sound "$name, run again after the kills"
    after_done "$name, run again after the kills"
  fi
}
fresh() {
  chmod -R u+w "$HOME" "$data" 2>/dev/null
  rm -rf "$HOME" "$data" "$work/claude-gamma" "$work/source"
  mkdir -p "$HOME/.codex"
}

# --- restore: an adopted skill, edited through its link and saved, back to its first version -----
set_up() {
  adopt_from_claude
  edit_through_link "Edited gamma."
  run 0 skills save --skill "$center"
  run 0 skills versions --skill "$center"
  baseline=$(data_of '.data.versions[-1].id')
  edited=$(data_of '.data.versions[0].id')
  command=(skills restore --skill "$center" --version "$baseline" --confirm "$baseline")
}
after_done() {
  [ "$(shown)" = "Claude's own gamma.|Claude's own gamma.|" ] || fail "$1: the agents show $(shown)"
  # Its source was Claude's folder, which is now the library's link: nothing left there to follow.
  run 0 skills check --skill "$center"
  out_is '.data.value.state == "source_removed"'
}
after_kill() {
  kept "$work/claude-gamma" || fail "$1: Claude's own folder is nowhere"
  case "$(shown)" in
    "Edited gamma.|Edited gamma.|") outcome=before ;;
    "Claude's own gamma.|Claude's own gamma.|")
      # The edit that the restore replaced still comes back from its version.
      run 0 skills restore --skill "$center" --version "$edited" --confirm "$edited"
      [ "$(shown)" = "Edited gamma.|Edited gamma.|" ] || fail "$1: the edited version shows $(shown)"
      ;;
    *) fail "$1: the agents show $(shown)" ;;
  esac
}
sweep restore

# --- sync: Claude's folder adopted by a library skill from a local source, the source changed ----
set_up() {
  gamma "$HOME/.claude/skills" "First gamma."
  cp -a "$HOME/.claude/skills/gamma" "$work/claude-gamma"
  gamma "$work/source" "First gamma."
  manage_source_gamma
  run 0 skills enable --skill "$center" --all-agents
  [ -L "$HOME/.claude/skills/gamma" ] || fail "the agent's folder of the same content is adopted"
  gamma "$work/source" "Second gamma."
  run 0 skills check --skill "$center"
  out_is '.data.value.state == "update_available"'
  command=(skills sync --skill "$center" --confirm "$(data_of .data.value.confirmation)")
}
after_done() {
  [ "$(shown)" = "Second gamma.|Second gamma.|" ] || fail "$1: the agents show $(shown)"
}
after_kill() {
  case "$(shown)" in
    "First gamma.|First gamma.|")
      run 0 skills detail --skill "$center"
      out_is '.data.source.state != "unchanged"'
      outcome=before
      ;;
    "Second gamma.|Second gamma.|")
      run 0 skills versions --skill "$center"
      out_is '.data.versions[0].reason == "source_sync" and .data.versions[0].current == true'
      ;;
    *) fail "$1: the agents show $(shown)" ;;
  esac
  kept "$work/claude-gamma" || fail "$1: Claude's own folder is nowhere"
}
sweep sync

# --- enable: a skill from a local source linked into every agent ---------------------------------
set_up() {
  gamma "$work/source" "Source gamma."
  manage_source_gamma
  command=(skills enable --skill "$center" --all-agents)
}
after_done() {
  [ "$(shown)" = "Source gamma.|Source gamma.|" ] || fail "$1: the agents show $(shown)"
}
after_kill() {
  case "$(shown)" in
    "gone|gone|") outcome=before ;;
    "Source gamma.|Source gamma.|") ;;
    *) fail "$1: the agents show $(shown)" ;;
  esac
}
sweep enable

# --- remove: Claude's adopted folder given back, then the library skill removed -------------------
set_up() {
  adopt_from_claude
  run 0 skills detail --skill "$center"
  local original
  original=$(data_of '.data.originalContents[0].id')
  run 0 skills agent-original-restore-preview --skill "$center" --agent claude-code --original "$original"
  run 0 skills restore-agent-original --skill "$center" --agent claude-code --original "$original" \
    --confirm "$(data_of .data.confirmation)"
  run 0 skills remove-preview --skill "$center"
  command=(skills remove --skill "$center" --confirm "$(data_of .data.confirmation)")
}
after_done() {
  [ "$(shown)" = "Claude's own gamma.|gone|" ] || fail "$1: the agents show $(shown)"
  run 0 skills snapshot
  out_is '[.data.skills[].name] | index("gamma") == null'
}
after_kill() {
  [ -d "$HOME/.claude/skills/gamma" ] && [ ! -L "$HOME/.claude/skills/gamma" ] &&
    diff -r "$work/claude-gamma" "$HOME/.claude/skills/gamma" >/dev/null || fail "$1: Claude's own folder changed"
  run 0 skills snapshot
  if [ -n "$(data_of '.data.skills[] | select(.name == "gamma") | .id')" ]; then
    [ "$(shown)" = "Claude's own gamma.|Claude's own gamma.|" ] || fail "$1: the library skill's link shows $(shown)"
    outcome=before
  else
    [ "$(shown)" = "Claude's own gamma.|gone|" ] || fail "$1: after the removal the agents show $(shown)"
  fi
}
sweep remove

finish
