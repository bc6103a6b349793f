#!/usr/bin/env bash
# The whole program at idle: starts the real program under Xvfb against the stand-in server, with
# a fixture home whose every session is already delivered (20 Codex sessions behind a 5,000-line
# catalog, 20 Claude transcripts, credentials in the fallback file so both loops run, cursors at
# the end of every file), lets it settle, then samples /proc for the program and every WebKit
# child over a window: anonymous memory (the sum of Pss_Anon from smaps_rollup), PSS, and CPU
# time (all threads, exited ones included) per second. It also gives each process's start-up CPU,
# the threads that spent the idle CPU, and a screenshot of the window.
#
#   bench/idle-program.sh --build-dir=BUILD [--window=180] [--settle=30] [--baseline]
#                         [--without-monitor] [--sessions=20] [--catalog-lines=5000]
#                         [--log-size=1M] [--screenshots=DIR]
#
# --baseline: measures, before the program, a build of it that keeps WebKit's own web-view
#             settings (BUILD/bench/tallowfen-agent-baseline), side by side under the same load.
# --without-monitor: measures the program once more with WebKit's memory-pressure monitor of the
#             program's own process switched off (no setting governs it; WebKit reads
#             WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR), to show what that monitor costs.
# --window:   seconds of sampling (a few for a smoke run); --settle: seconds after the window
#             appears before sampling starts (start-up and the loops' first passes).
# Fails when the program posted anything (then it was not idle) or its window never appeared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_dir= window=180 settle=30 baseline=false without_monitor=false sessions=20
catalog_lines=5000 log_size=1M
screenshots=
for arg in "$@"; do
  case "$arg" in
    --build-dir=*) build_dir=${arg#*=} ;;
    --window=*) window=${arg#*=} ;;
    --settle=*) settle=${arg#*=} ;;
    --baseline) baseline=true ;;
    --without-monitor) without_monitor=true ;;
    --sessions=*) sessions=${arg#*=} ;;
    --catalog-lines=*) catalog_lines=${arg#*=} ;;
    --log-size=*) log_size=${arg#*=} ;;
    --screenshots=*) screenshots=${arg#*=} ;;
    *) echo "idle-program.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] || { echo "usage: bench/idle-program.sh --build-dir=BUILD [...]" >&2; exit 2; }
build_dir=$(cd "$build_dir" && pwd)

# A private display with a window manager, as the desktop tests use.
if [ -z "${TALLOWFEN_IDLE_ON_DISPLAY:-}" ]; then
  TALLOWFEN_IDLE_ON_DISPLAY=1 exec "$root/tests/support/with-display.sh" "$0" "$@"
fi

program=$build_dir/src/main/tallowfen-agent
baseline_program=$build_dir/bench/tallowfen-agent-baseline
standin=$build_dir/tests/server/tallowfen-standin
gen=$build_dir/bench/tallowfen-bench-gen
for file in "$program" "$standin" "$gen"; do
  [ -x "$file" ] || { echo "idle-program.sh: $file is not built" >&2; exit 2; }
done
if $baseline && [ ! -x "$baseline_program" ]; then
  echo "idle-program.sh: $baseline_program is not built" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tallowfen-idle.XXXXXX")
standin_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../tests/support/desktop.sh
source "$root/tests/support/desktop.sh"
title="Tallowfen Agent"
ticks=$(getconf CLK_TCK)

# --- The fixture home.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

"$standin" --port 0 >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
wait_for 10 test -s "$work/standin.out" || { cat "$work/standin.err" >&2; exit 1; }
base=http://127.0.0.1:$(head -1 "$work/standin.out")

codex=$HOME/.codex
claude_project=$HOME/.claude/projects/-home-dev-work-project
mkdir -p "$codex/sessions/index" "$codex/sessions/2025/06/01" "$claude_project"
codex_cursors=() claude_cursors=()
{
  # The newest sessions first: command-line sessions whose rollout files exist.
  for i in $(seq 1 "$sessions"); do
    id=$(printf '6a1f0c3e-0000-4000-8000-%012d' "$i")
    rel=sessions/2025/06/01/rollout-2025-06-01T10-00-00-$id.jsonl
    "$gen" codex "$codex/$rel" --size="$log_size" --seed="$((100 + i))" >/dev/null
    codex_cursors+=("$(jq -n --arg id "$id" --arg rel "$rel" --argjson offset \
      "$(stat -c %s "$codex/$rel")" '{key: $id, value: {rollout_path: $rel, offset: $offset}}')")
    printf '{"session_id":"%s","rollout_path":"%s","created_at":"2025-06-01T%02d:%02d:00.000Z","last_event_at":"2025-06-01T%02d:%02d:30.000Z","cwd_real":"/home/dev/work/project","git_branch":"main","session_source":"cli"}\n' \
      "$id" "$rel" $((23 - i / 60)) $((59 - i % 60)) $((23 - i / 60)) $((59 - i % 60))
  done
  # Older sessions, never among the newest: some from other sources, some deleted.
  awk -v from="$((sessions + 1))" -v to="$catalog_lines" 'BEGIN {
    for (i = from; i <= to; i++) {
      source = i % 5 == 0 ? "exec" : "cli"; deleted = i % 7 == 0 ? ",\"deleted\":true" : ""
      printf "{\"session_id\":\"0b2e7d41-%04d-4000-8000-%012d\",\"rollout_path\":\"sessions/2024/03/01/rollout-2024-03-01T08-00-00-%012d.jsonl\",\"created_at\":\"2024-03-01T%02d:%02d:%02d.000Z\",\"last_event_at\":\"2024-03-01T%02d:%02d:%02d.500Z\",\"cwd_real\":\"/home/dev/work/project-%d\",\"git_branch\":\"feature/%d\",\"session_source\":\"%s\"%s}\n",
        i % 10000, i, i, (i / 3600) % 24, (i / 60) % 60, i % 60, (i / 3600) % 24, (i / 60) % 60, i % 60, i % 37, i, source, deleted
    }
  }'
} >"$codex/sessions/index/catalog.jsonl"
for i in $(seq 1 "$sessions"); do
  path=$claude_project/$(printf '3c9d5e20-0000-4000-8000-%012d' "$i").jsonl
  "$gen" claude "$path" --size="$log_size" --seed="$((200 + i))" >/dev/null
  claude_cursors+=("$(jq -n --arg path "$path" --argjson offset "$(stat -c %s "$path")" \
    '{key: $path, value: {offset: $offset}}')")
done

# Paired, with the record in the fallback file (no Secret Service answers here), and every
# cursor at the end of its file.
agent_dir=$XDG_DATA_HOME/tallowfen/agent
mkdir -p -m 700 "$XDG_DATA_HOME/tallowfen" "$agent_dir"
(umask 077 && jq -n --arg base "$base" '{apiKey: "tfk_idle_bench_key", apiBase: $base,
  orgId: "org_idle", orgName: "Idle Org", storedAt: "2025-06-01T12:00:00.000Z"}' \
  >"$agent_dir/agent-credentials.json")
printf '%s\n' "${codex_cursors[@]}" | jq -s '{version: 0, sessions: from_entries}' \
  >"$agent_dir/codex-ingest-state.json"
printf '%s\n' "${claude_cursors[@]}" | jq -s '{version: 0, files: from_entries}' \
  >"$agent_dir/claude-ingest-state.json"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus

# --- Sampling.
# The program and every process below it.
process_tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do process_tree "$child"; done
}
# CPU time of a process in ms, its exited threads included (utime + stime).
cpu_ms() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); print ($12 + $13) * 1000 / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# One line per process: pid name pss_anon_kib pss_kib cpu_ms.
snapshot() {
  local pid
  for pid in $(process_tree "$program_pid"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    printf '%s %s %s %s\n' "$pid" "$(cat "/proc/$pid/comm")" \
      "$(awk '/^Pss_Anon:/ {a=$2} /^Pss:/ {p=$2} END {print a + 0, p + 0}' "/proc/$pid/smaps_rollup")" \
      "$(cpu_ms "$pid")"
  done
}
# One line per thread of the tree: pid/tid name cpu_ms (for the profile of the idle CPU).
thread_snapshot() {
  local pid task
  for pid in $(process_tree "$program_pid"); do
    for task in /proc/"$pid"/task/*; do
      [ -r "$task/stat" ] || continue
      [ -r "$task/comm" ] || continue
      printf '%s/%s %s:%s %s\n' "$pid" "${task##*/}" "$(cat "/proc/$pid/comm")" \
        "$(tr ' ' '_' <"$task/comm")" "$(cpu_ms "$pid/task/${task##*/}")"
    done
  done
}
posted() { curl -sf "$base/_standin/requests?path=/api/sessions/ingest" | jq length; }

# Measures one build: prints its figures and leaves them in $work/$label.*. Further arguments are
# variables for the program's environment.
measure() {
  local label=$1 binary=$2 started window_at samples=0
  shift 2
  echo "== $label: $binary $*"
  started=$(date +%s.%N)
  env "$@" "$binary" 2>>"$work/$label.err" &
  program_pid=$!
  local window_id
  window_id=$(find_window "$title") || { cat "$work/$label.err" >&2; echo "no window" >&2; exit 1; }
  window_at=$(date +%s.%N)
  sleep "$settle"
  local posted_before
  posted_before=$(posted)
  snapshot >"$work/$label.start"
  thread_snapshot >"$work/$label.threads.start"
  : >"$work/$label.memory"
  local deadline=$((SECONDS + window)) step
  while [ "$SECONDS" -lt "$deadline" ]; do
    snapshot | awk '{a += $3; p += $4} END {print a, p}' >>"$work/$label.memory"
    samples=$((samples + 1))
    step=$((deadline - SECONDS))
    [ "$step" -gt 10 ] && step=10
    [ "$step" -gt 0 ] && sleep "$step"
  done
  snapshot >"$work/$label.end"
  thread_snapshot >"$work/$label.threads.end"
  if [ -n "$screenshots" ]; then
    mkdir -p "$screenshots"
    import -window "$window_id" "$screenshots/idle-program-$label.png"
  fi
  local posted_after
  posted_after=$(posted)
  close_window_and_check "$program_pid" "$title" >/dev/null || true
  program_pid=
  if [ "$posted_before" != 0 ] || [ "$posted_after" != 0 ]; then
    echo "FAIL: the program posted $posted_after batches: it was not idle" >&2
    cat "$work/$label.err" >&2
    exit 1
  fi

  # Figures: the median memory sample, CPU per second over the window, start-up CPU.
  local memory cpu startup
  memory=$(sort -n "$work/$label.memory" | awk '{a[NR] = $1; p[NR] = $2}
    END {m = int((NR + 1) / 2); printf "%.1f %.1f", a[m] / 1024, p[m] / 1024}')
  cpu=$(awk -v w="$window" 'NR == FNR {start[$1] = $5; next} {total += $5 - start[$1]}
    END {printf "%.2f", total / w}' "$work/$label.start" "$work/$label.end")
  startup=$(awk '{printf "%s%s %.2f s", sep, $2, $5 / 1000; sep = ", "}' "$work/$label.start")
  read -r anon pss <<<"$memory"
  printf '%s: anonymous memory %s MiB, PSS %s MiB (median of %s samples); idle CPU %s ms/s over %s s; window after %.2f s\n' \
    "$label" "$anon" "$pss" "$samples" "$cpu" "$window" "$(awk -v a="$started" -v b="$window_at" 'BEGIN {print b - a}')"
  echo "  per process at the end (Pss_Anon MiB, PSS MiB, idle CPU ms/s):"
  awk -v w="$window" 'NR == FNR {start[$1] = $5; next}
    {printf "    %-22s %7.1f %7.1f %7.3f\n", $2, $3 / 1024, $4 / 1024, ($5 - start[$1]) / w}' \
    "$work/$label.start" "$work/$label.end"
  echo "  start-up CPU (until sampling began): $startup"
  echo "  threads that spent the idle CPU (ms over the window):"
  awk 'NR == FNR {start[$1] = $3; next} {d = $3 - start[$1]; if (d > 0) printf "    %8.1f  %s\n", d, $2}' \
    "$work/$label.threads.start" "$work/$label.threads.end" | sort -rn | sed -n 1,12p
  echo "$label $anon $pss $cpu" >>"$work/figures"
}

echo "Fixture: $sessions Codex sessions behind a $catalog_lines-line catalog, $sessions Claude transcripts of $log_size; settle $settle s, window $window s"
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
$baseline && measure baseline "$baseline_program"
measure program "$program"
$without_monitor && measure program-without-monitor "$program" WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1
echo
echo "| build | anonymous memory (Pss_Anon) | PSS | idle CPU |"
echo "|---|---|---|---|"
awk '{printf "| %s | %s MiB | %s MiB | %s ms/s |\n", $1, $2, $3, $4}' "$work/figures"
