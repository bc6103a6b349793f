#!/usr/bin/env bash
# Runs every benchmark figure and ends with the figures table (Markdown) for bench/README.md.
# Generated logs go to a temporary folder that is removed at the end.
#
#   bench/run.sh --bin-dir BUILD/bench [--smoke] [--size=200M] [--memory-size=1G]
#                [--long-line=64M] [--repetitions=3] [--program[=WINDOW]]
#                [google-benchmark flags...]
#
# --smoke: tiny sizes and one repetition, to check that everything runs (CTest's bench.smoke).
# --program: also the whole program at idle beside WebKit's own web-view settings
#            (idle-program.sh, a window of 180 s or WINDOW seconds each; some eight minutes).
set -euo pipefail

bin_dir=
size=200M idle_file=10M idle_sessions=20 catalog_lines=5000
memory_size=1G long_line=64M repetitions=3 program_window=
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir=$2; shift ;;
    --bin-dir=*) bin_dir=${1#*=} ;;
    --smoke)
      size=1M idle_file=64K idle_sessions=3 catalog_lines=50
      memory_size=4M long_line=1M repetitions=1
      extra+=(--benchmark_min_time=0.01) ;;
    --size=*) size=${1#*=} ;;
    --memory-size=*) memory_size=${1#*=} ;;
    --long-line=*) long_line=${1#*=} ;;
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
trap 'rm -rf "$work"' EXIT

echo "== Figures 1, 2, 4: tallowfen-bench (logs of $size, idle files of $idle_file)"
TMPDIR=$work "$bin_dir/tallowfen-bench" \
  --size="$size" --idle-file="$idle_file" --idle-sessions="$idle_sessions" \
  --catalog-lines="$catalog_lines" --figures-out="$work/figures.md" \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  "${extra[@]+"${extra[@]}"}"

memory_rows=()
for kind in claude codex; do
  echo "== Figure 3: $kind log of $memory_size with one line of $long_line"
  "$bin_dir/tallowfen-bench-gen" "$kind" "$work/memory-$kind.jsonl" \
    --size="$memory_size" --long-line="$long_line"
  out=$("$bin_dir/tallowfen-bench-memory" "$kind" "$work/memory-$kind.jsonl")
  echo "$out" | head -n 1
  memory_rows+=("$(echo "$out" | tail -n 1)")
  rm -f "$work/memory-$kind.jsonl"
done

echo
echo "== Figures ($(date -u +%Y-%m-%d), $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'))"
cat "$work/figures.md"
printf '%s\n' "${memory_rows[@]}"

if [ -n "$program_window" ]; then
  echo
  echo "== Whole program at idle, beside WebKit's own web-view settings"
  "$(dirname "$0")/idle-program.sh" --build-dir="$bin_dir/.." --baseline --without-monitor \
    --window="$program_window"
fi
