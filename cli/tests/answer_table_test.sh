#!/usr/bin/env bash
# Every command's answer, byte for byte: a fixed sequence of read and write commands over one
# fixture library (a temporary home with real Claude Code and Codex folders and their fake tools
# on PATH, a local folder of three skills), each answer (exit status, stdout, stderr) compared
# with the file of the same name in answers/. What varies from run to run is replaced in
# `normalise_answers` alone; nothing else is loosened.
#
# A deliberate change of an answer: ORVANE_UPDATE_ANSWERS=1 rewrites the files of answers/ from
# this run (then read the diff before committing it):
#   ORVANE_UPDATE_ANSWERS=1 ctest --test-dir build/test -R '^cli.answer_table$'
# Usage: answer_table_test.sh ORVANE_PROGRAM
set -u
orvane=$1
answers="$(cd "$(dirname "$0")" && pwd)/answers"
source "$(dirname "$0")/shell_checks.sh"
device main
mkdir -p "$HOME/.claude/skills" "$HOME/.codex/skills"
version=$("$orvane" --version | sed 's/^orvane //')
real_work=$(realpath "$work")
update=${ORVANE_UPDATE_ANSWERS:-}

# The one place where the answers are made comparable, all at the end and in the order they
# were given. Replaced, in this order:
# - the work folder (home, data directory, sources, backups; also as the system resolves it) by <work>;
# - the program's version by <version>;
# - UUIDs (ids of skills, operations, versions, requests) by <uuid-N>, 64-digit hex other than a
#   "v2-" content hash (ids and tokens hashed from the work folder's path: sources, candidates,
#   confirmations, revisions) by <hex-N>, and 40-digit hex (git commits) by <commit-N>; N counts
#   distinct values in order of first appearance over the whole run, so that the same id keeps
#   its placeholder from one answer to the next and which id stands where is still compared (a
#   list of <hex-N> alone, which the program sorts by the ids themselves, is sorted by N);
# - the scanning lines of a source after its first (sent as the scan's batches grow old, so they
#   depend on the machine's speed) are dropped;
# - times: RFC 3339 stamps by <time>, and the numbers of fields named like a time or a duration
#   ("…At", "…_at", "…Ms", "…_ms", "…Seconds", "timestamp") by 0.
# Content hashes, names, texts, paths below the work folder and the order of everything are kept.
normalise_answers() {
  WORK="$work" REAL_WORK="$real_work" VERSION="$version" perl -e '
    my (%uuid, %hex, %commit);
    for my $name (@ARGV) {
      local $/; open(my $in, "<", "$ENV{RAW}/$name") or die; $_ = <$in>;
      s/\Q$ENV{REAL_WORK}\E/<work>/g; s/\Q$ENV{WORK}\E/<work>/g;
      s/\Q$ENV{VERSION}\E/<version>/g;
      s{\b([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\b}{"<uuid-" . ($uuid{$1} //= 1 + keys %uuid) . ">"}ge;
      s{(?<!v2-)\b([0-9a-f]{64})\b}{"<hex-" . ($hex{$1} //= 1 + keys %hex) . ">"}ge;
      # A list of such ids alone is sorted by the ids, whose order changes with the path: by N.
      s{\[((?:"<hex-\d+>",?)+)\]}{"[" . join(",", sort { ($a =~ /(\d+)/)[0] <=> ($b =~ /(\d+)/)[0] } split(/,/, $1)) . "]"}ge;
      s{\b([0-9a-f]{40})\b}{"<commit-" . ($commit{$1} //= 1 + keys %commit) . ">"}ge;
      # A scan reports its first candidate at once and then a batch when it is full or old enough:
      # the scanning lines after the first of a scan depend on the speed of the machine.
      s/^(([^\n]*): scanning \(\d+ candidates\)\n)(?:\2: scanning \(\d+ candidates\)\n)+/$1/mg;
      s/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:?\d\d)?/<time>/g;
      s/("(?:\w*(?:At|_at|Ms|_ms|Seconds|_seconds)|timestamp)"\s*:\s*)\d+/${1}0/g;
      open(my $out, ">", "$ENV{NORMALISED}/$name") or die; print $out $_;
    }
  ' "$@"
}

# answer NAME STATUS ARGS...: runs the program (with --data-dir), checks its exit status and keeps
# its answer (status, stdout, stderr) as NAME, compared with answers/NAME at the end.
mkdir -p "$work/raw" "$work/normalised"
order=()
answer() {
  local name=$1 expected=$2
  shift 2
  case " ${order[*]} " in *" $name "*) fail "answer name $name is used twice" ;; esac
  order+=("$name")
  run "$expected" --data-dir "$data" "$@"
  { echo "exit $expected"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; } >"$work/raw/$name"
}

# --- sources, candidates and decisions ---------------------------------------------------------
for name in alpha beta gamma; do skill "$work/skills" "$name" "The $name body."; done
answer discover-providers 0 discover providers
answer discover-source-add 0 discover source add --provider local-directory --input "path=$work/skills"
source_id=$(data_of .data.source_id)
answer discover-snapshot-pending 0 discover snapshot
answer discover-snapshot-pending-json 0 --json discover snapshot
item() { data_of '.data.sources[0].items[] | select(.name == "'"$1"'") | .id'; }
sets=()
for name in alpha beta gamma; do sets+=(--set "$(item "$name")=managed"); done
alpha_item=$(item alpha)
beta_item=$(item beta)
answer discover-source-path 20 discover source path --source "$source_id"
answer discover-source-refresh 0 discover source refresh --source "$source_id"
answer discover-decide-preview 0 discover decide "${sets[@]}" --preview
answer discover-decide 0 discover decide "${sets[@]}" --confirm "$(data_of .data.confirmation)"
answer discover-snapshot-managed 0 discover snapshot
answer discover-compare 0 discover compare --item "$alpha_item"
answer discover-translation-agents 0 discover translation agents
answer discover-translation-description 0 discover translation description --item "$alpha_item"
answer discover-translation-set 0 discover translation set --item "$beta_item" --text "La description de beta."
answer discover-decide-unknown 30 discover decide --set unknown-item=managed --preview

# --- the library: snapshot, enable, detail, versions -------------------------------------------
answer skills-snapshot 0 skills snapshot
skill_of() { data_of '.data.skills[] | select(.name == "'"$1"'") | .id'; }
alpha=$(skill_of alpha)
beta=$(skill_of beta)
gamma=$(skill_of gamma)
answer skills-builtin-list 0 skills builtin list
answer skills-enable-all 0 skills enable --skill "$alpha" --all-agents
answer skills-operation-status 0 skills operation status "$(data_of .data.operationId)"
answer skills-enable-codex 0 skills enable --skill "$beta" --agent codex
answer skills-enable-again 0 skills enable --skill "$alpha" --all-agents
answer skills-enable-unknown 20 skills enable --skill unknown-skill --all-agents
answer skills-snapshot-enabled 0 skills snapshot
answer skills-snapshot-enabled-json 0 --json skills snapshot
answer skills-detail 0 skills detail --skill "$alpha"
answer skills-location 0 skills location --skill "$alpha" --agent codex
answer skills-compare-agent 30 skills compare-agent --skill "$beta" --agent codex
answer skills-versions 0 skills versions --skill "$alpha"
v1=$(data_of '.data.versions[-1].id')
answer skills-check 0 skills check --skill "$alpha"
# The library copy is read-only; it is edited through the agent's link.
library_copy=$(readlink -f "$HOME/.claude/skills/alpha/SKILL.md")
chmod u+w "$(dirname "$library_copy")" "$library_copy"
printf -- '---\nname: alpha\ndescription: The alpha skill.\n---\nEdited in the library.\n' >"$library_copy"
answer skills-detail-edited 0 skills detail --skill "$alpha"
answer skills-save 0 skills save --skill "$alpha"
answer skills-versions-saved 0 skills versions --skill "$alpha"
answer skills-restore 0 skills restore --skill "$alpha" --version "$v1" --confirm "$v1"
answer skills-versions-restored 0 skills versions --skill "$alpha"
skill "$work/skills" beta "The beta body, changed at its source."
answer skills-check-changed 0 skills check --skill "$beta"
answer skills-sync 0 skills sync --skill "$beta" --confirm "$(data_of .data.value.confirmation)"
answer skills-detail-synced 0 skills detail --skill "$beta"
answer skills-disable 0 skills disable --skill "$beta" --agent codex
answer skills-recover 0 skills recover

# --- subagents ---------------------------------------------------------------------------------
printf 'You review code.\n' >"$work/prompt.md"
answer subagents-create 0 subagents create --name reviewer --description "Reviews." --member alpha \
  --prompt-file "$work/prompt.md"
answer subagents-snapshot 0 subagents snapshot
subagent=$(data_of '.data.subagents[0].subagent.id')
answer subagents-detail 0 subagents detail --subagent "$subagent"
answer subagents-install 0 subagents install --agent claude-code --subagent "$subagent"
answer subagents-snapshot-installed 0 subagents snapshot
revision=$(data_of '.data.subagents[0].subagent.revision')
printf 'You review code closely.\n' >"$work/prompt2.md"
save=(subagents save --subagent "$subagent" --revision "$revision" --name reviewer --description "Reviews changes."
  --member alpha --prompt-file "$work/prompt2.md" --request-id 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb01)
answer subagents-save-preview 0 "${save[@]}" --preview
answer subagents-save 0 "${save[@]}" --confirm "$(data_of .data.confirmation)"
answer subagents-operation-status 0 subagents operation status 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb01
answer subagents-uninstall 0 subagents uninstall --agent claude-code --subagent "$subagent"
answer subagents-snapshot-saved 0 subagents snapshot
revision=$(data_of '.data.subagents[0].subagent.revision')
delete=(subagents delete --subagent "$subagent" --revision "$revision" --request-id 01a27e8a-3d15-77fb-9fe3-ea1b3e18bb02)
answer subagents-delete-preview 0 "${delete[@]}" --preview
answer subagents-delete 0 "${delete[@]}" --confirm "$(data_of .data.confirmation)"

# --- extensions --------------------------------------------------------------------------------
answer extensions-snapshot 0 extensions snapshot
registry=$(data_of .data.revision)
answer extensions-disable-github 0 extensions set-enabled --id source.github --revision "$registry"
answer extensions-snapshot-disabled 0 extensions snapshot

# --- backup ------------------------------------------------------------------------------------
# A backup preview lists its sources in the order of their keys, which are hashed from the work
# folder's path: the kept answer lists them by name.
sources_by_name() {
  local raw="$work/raw/$1"
  { sed -n '1,2p' "$raw"; jq -c '.data.sources |= sort_by(.name)' "$work/out"; sed -n '/^--- stderr$/,$p' "$raw"; } \
    >"$raw.sorted" && mv "$raw.sorted" "$raw"
}
answer backup-export 0 backup export --destination "$work/backup"
answer backup-check 0 backup check --source "$work/backup"
answer backup-preview 0 backup preview --source "$work/backup"
sources_by_name backup-preview
answer backup-export-exists 1 backup export --destination "$work/backup"
# A second device takes the backup in, keeping its own library in a folder first.
device two
mkdir -p "$HOME/.claude/skills" "$HOME/.codex/skills"
answer backup-preview-two 0 backup preview --source "$work/backup"
sources_by_name backup-preview-two
answer backup-import-two 0 backup import --source "$work/backup" --confirm "$(data_of .data.confirmation)" \
  --backup-to "$work/before-import"
answer skills-snapshot-two 0 skills snapshot
answer subagents-snapshot-two 0 subagents snapshot
device main

# --- removal -----------------------------------------------------------------------------------
answer skills-remove-preview 0 skills remove-preview --skill "$gamma"
answer skills-remove 0 skills remove --skill "$gamma" --confirm "$(data_of .data.confirmation)"
answer skills-snapshot-removed 0 skills snapshot
answer discover-snapshot-removed 0 discover snapshot

# --- refusals ----------------------------------------------------------------------------------
answer usage-unknown-option 2 skills snapshot --bogus
answer usage-unknown-option-json 2 --json skills snapshot --bogus
answer source-remove-unconfirmed 40 discover source remove --source "$source_id"
# An agent folder that is a link elsewhere: the agent-root rule refuses it, in the agent's words.
mkdir -p "$work/elsewhere/skills"
mv "$HOME/.codex" "$work/codex-folder"
ln -s "$work/elsewhere" "$HOME/.codex"
answer skills-enable-linked-root 30 skills enable --skill "$alpha" --agent codex
answer skills-snapshot-linked-root 0 skills snapshot
answer skills-disable-linked-root 30 skills disable --skill "$alpha" --agent codex
[ -z "$(ls "$work/elsewhere/skills")" ] || fail "nothing is written through the link"

RAW="$work/raw" NORMALISED="$work/normalised" normalise_answers "${order[@]}"
if [ -n "$update" ]; then
  rm -rf "$answers"
  cp -r "$work/normalised" "$answers"
else
  for name in "${order[@]}"; do
    # A failure shows this answer as it was printed, not the last command's.
    cp "$work/raw/$name" "$work/out"
    : >"$work/err"
    if [ ! -f "$answers/$name" ]; then
      fail "no stored answer $name (ORVANE_UPDATE_ANSWERS=1 writes it)"
    elif ! diff -u "$answers/$name" "$work/normalised/$name" >"$work/diff"; then
      fail "the answer $name differs from answers/$name:
$(head -n 40 "$work/diff")"
    fi
  done
  # The stored answers are exactly the ones this run made: none left over from a command taken out.
  for file in "$answers"/*; do
    [ -f "$work/normalised/$(basename "$file")" ] || fail "answers/$(basename "$file") answers no command"
  done
fi
finish
