#!/usr/bin/env bash
# Runs every benchmark figure and ends with the figures table (Markdown) for bench/README.md.
# Generated logs go to a temporary folder that is removed at the end.
#
#   bench/run.sh --bin-dir BUILD/bench [--smoke] [--size=200M] [--memory-size=1G]
#                [--long-line=64M] [--over-line=300M] [--repetitions=3] [--program[=WINDOW]]
#                [google-benchmark flags...]
#
# --smoke: tiny sizes and one repetition, to check that everything runs (CTest's bench.smoke).
# Only the line above the ceiling stays big (257 MiB): no smaller line is above it.
# --program: also the whole program at idle beside WebKit's own web-view settings and without
#            its memory monitor (idle-program.sh: three runs of 30 s settling and a window of
#            180 s or WINDOW seconds each, some eleven minutes with the defaults).
set -euo pipefail

bin_dir=
size=200M idle_file=10M idle_sessions=20 catalog_lines=5000 idle_turns=50
memory_size=1G long_line=64M over_line=300M repetitions=3 program_window=
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir=$2; shift ;;
    --bin-dir=*) bin_dir=${1#*=} ;;
    --smoke)
      size=1M idle_file=64K idle_sessions=3 catalog_lines=50 idle_turns=3
      memory_size=4M long_line=1M over_line=257M repetitions=1
      extra+=(--benchmark_min_time=0.01) ;;
    --size=*) size=${1#*=} ;;
    --memory-size=*) memory_size=${1#*=} ;;
    --long-line=*) long_line=${1#*=} ;;
    --over-line=*) over_line=${1#*=} ;;
    --repetitions=*) repetitions=${1#*=} ;;
    --program) program_window=180 ;;
    --program=*) program_window=${1#*=} ;;
    *) extra+=("$1") ;;
  esac
  shift
done
[ -t 1 ] || extra+=(--benchmark_color=false)
[ -n "$bin_dir" ] || { echo "usage: bench/run.sh --bin-dir BUILD/bench [--smoke] ..." >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tallowfen-bench-run.XXXXXX")
# The machine is shared: the one-minute load average, every ten seconds, for the table's heading.
cut -d' ' -f1 /proc/loadavg >"$work/load"
(while sleep 10; do cut -d' ' -f1 /proc/loadavg; done) >>"$work/load" &
load_sampler=$!
trap 'kill "$load_sampler" 2>/dev/null; rm -rf "$work"' EXIT

echo "== Figures 1, 2, 4, 5, 6: tallowfen-bench (logs of $size, idle files of $idle_file)"
TMPDIR=$work "$bin_dir/tallowfen-bench" \
  --size="$size" --idle-file="$idle_file" --idle-sessions="$idle_sessions" \
  --catalog-lines="$catalog_lines" --idle-turns="$idle_turns" --figures-out="$work/figures.md" \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  "${extra[@]+"${extra[@]}"}"

# Figure 3, each run in a process of its own: one long line below the ceiling in each source's
# log, then one line above it (MAX_LINE_BYTES) in a Claude transcript.
memory_rows=()
memory_run() {
  local kind=$1 file_size=$2 line=$3 out
  echo "== Figure 3: $kind log of $file_size with one line of $line"
  "$bin_dir/tallowfen-bench-gen" "$kind" "$work/memory-$kind.jsonl" \
    --size="$file_size" --long-line="$line"
  out=$("$bin_dir/tallowfen-bench-memory" "$kind" "$work/memory-$kind.jsonl")
  # Its first and last lines, without a pipe: `head` leaving early can fail a pipeline under
  # pipefail.
  printf '%s\n' "${out%%$'\n'*}"
  memory_rows+=("${out##*$'\n'}")
  rm -f "$work/memory-$kind.jsonl"
}
memory_run claude "$memory_size" "$long_line"
memory_run codex "$memory_size" "$long_line"
memory_run claude "$size" "$over_line"

echo
cut -d' ' -f1 /proc/loadavg >>"$work/load"
load=$(sort -n "$work/load" | sed -n '1p;$p' | paste -sd' ' | sed 's/ / to /')
echo "== Figures ($(date -u +%Y-%m-%d), $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo |
  sed 's/.*: //'), load average $load during the run)"
# The table's head, then every row in the order of its figure's number.
grep -v '^| [0-9]' "$work/figures.md"
{ grep '^| [0-9]' "$work/figures.md" || true; printf '%s\n' "${memory_rows[@]}"; } |
  sort -s -t'|' -k2,2n

if [ -n "$program_window" ]; then
  echo
  echo "== Whole program at idle, beside WebKit's own web-view settings"
  "$(dirname "$0")/idle-program.sh" --build-dir="$bin_dir/.." --baseline --without-monitor \
    --window="$program_window"
fi
