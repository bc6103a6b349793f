#!/usr/bin/env bash
# Live writing: while the program runs, the assistants append to their logs in pieces, and a
# pass comes between the pieces. One transcript gets a whole line and the first half of the
# next; a second transcript gets a whole line and a line cut inside a two-byte character; the
# Codex rollout gets a whole line and a line cut inside a three-byte character. The pass that
# sees the pieces posts the whole lines only; once the writers finish their lines, the next pass
# posts those. Every event reaches the server exactly once.
source "$(dirname "$0")/e2e.sh"
setup
store_paired_credentials
live=$(dirname "$transcript")/e2e-claude-live.jsonl
fixture transcript-live.jsonl >"$live"

# The first $3 bytes of line $2 go to file $1 now; the rest, with the line end, go there later
# (finish_line). The cut lies inside the line's first occurrence of $4, $5 bytes into it.
cuts=()
start_line() {
  local file=$1 line=$2 head
  head=${line%%"$3"*}
  local at=$(($(printf %s "$head" | wc -c) + $4))
  printf %s "$line" | head -c "$at" >>"$file"
  cuts+=("$file" "$line" "$at")
}
finish_lines() {
  local i
  for ((i = 0; i < ${#cuts[@]}; i += 3)); do
    { printf %s "${cuts[i + 1]}" | tail -c +$((cuts[i + 2] + 1)); echo; } >>"${cuts[i]}"
  done
}
all_caught_up() { caught_up && [ "$(claude_offset "$live")" = "$(file_size "$live")" ]; }

start_program
wait_until 30 all_caught_up || die "the first pass did not deliver the fixture sessions"
passed=$(state_inodes)

cat >>"$transcript" <<'LINE'
{"type":"user","uuid":"u-10","sessionId":"e2e-claude","timestamp":"2025-03-04T10:20:00.000Z","message":{"role":"user","content":"A line written whole."}}
LINE
start_line "$transcript" '{"type":"assistant","uuid":"a-10","sessionId":"e2e-claude","timestamp":"2025-03-04T10:20:05.000Z","message":{"role":"assistant","content":[{"type":"text","text":"A line written in two halves."}]}}' '"text":"A line' 0
cat >>"$live" <<'LINE'
{"type":"assistant","uuid":"v-2","sessionId":"e2e-claude-live","timestamp":"2025-03-04T12:00:01.000Z","message":{"role":"assistant","content":[{"type":"text","text":"Écrit en entier."}]}}
LINE
start_line "$live" '{"type":"assistant","uuid":"v-3","sessionId":"e2e-claude-live","timestamp":"2025-03-04T12:00:02.000Z","message":{"role":"assistant","content":[{"type":"text","text":"Coupé au milieu d’un caractère."}]}}' é 1
cat >>"$rollout" <<'LINE'
{"timestamp":"2025-03-04T09:20:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Follow the arrows."}]}}
LINE
start_line "$rollout" '{"timestamp":"2025-03-04T09:20:01.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Cut inside → an arrow."}]}}' → 2

# The next pass of each loop sees the pieces.
wait_until 40 both_passed_since "$passed" || die "no pass came after the pieces were written"
expect_posts codex_e2e-codex codex-fixture.json codex-live-whole.json
expect_posts claude_e2e-claude claude-fixture.json claude-live-whole.json
expect_posts claude_e2e-claude-live claude-live-start.json claude-live-entier.json
[ -s "$program_err" ] && fail "the unfinished lines were reported as errors"

finish_lines
wait_until 40 all_caught_up || fail "the finished lines were not delivered"
expect_posts codex_e2e-codex codex-fixture.json codex-live-whole.json codex-live-arrow.json
expect_posts claude_e2e-claude claude-fixture.json claude-live-whole.json claude-live-halves.json
expect_posts claude_e2e-claude-live claude-live-start.json claude-live-entier.json \
  claude-live-coupe.json
expect_bearer
[ "$(ingest_count)" = 9 ] || fail "expected 9 posts in all, got $(ingest_count)"

close_program
[ -s "$program_err" ] && fail "the program wrote to its error stream"
exit 0
