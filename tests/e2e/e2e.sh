# Shared set-up of the end-to-end scenarios, sourced by each *_test.sh.
#
# A scenario runs on a private display in a private D-Bus session (with-display.sh), with HOME,
# the XDG folders and TMPDIR in a fresh folder, a real Secret Service (gnome-keyring, unlocked)
# on that session, Codex and Claude Code fixture logs in that HOME, the stand-in server and the
# test build of the real program (its page and its sync loops default to the stand-in on a fixed
# port; see tests/desktop/CMakeLists.txt). It drives the window as a user would: it reads the
# screen with OCR and clicks where the buttons are. Every wait has a deadline.
#
# On exit, whatever the outcome, the no-leak check runs: neither the program's output streams
# nor any file under the temporary HOME, XDG and TMPDIR folders may hold the API key, the
# fallback credentials file and the keyring's own files excepted.
#
#   <scenario>_test.sh <program> <tallowfen-standin> <fixed port> <artifact folder>

set -euo pipefail
program=$1
standin=$2
fixed_port=$3
artifacts=$4
scenario=$(basename "$0" _test.sh)
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/desktop.sh
source "$e2e_dir/../support/desktop.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tallowfen-e2e.XXXXXX")
scratch=$work/test  # the test's own files (request dumps, screenshots); never scanned for leaks
mkdir -p "$scratch" "$artifacts"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp NO_AT_BRIDGE=1
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" \
  "$XDG_RUNTIME_DIR" "$TMPDIR"

title="Tallowfen Agent"
api_key=tfk_e2e_$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
org_id=org_kestrel
org_name="Kestrel Labs"
agent_dir=$XDG_DATA_HOME/tallowfen/agent
fallback_file=$agent_dir/agent-credentials.json
codex_state=$agent_dir/codex-ingest-state.json
claude_state=$agent_dir/claude-ingest-state.json
project=$HOME/project
rollout=$HOME/.codex/sessions/2025/03/04/rollout-e2e-codex.jsonl
transcript=$HOME/.claude/projects/-home-kestrel-project/e2e-claude.jsonl
program_out=$work/program.out
program_err=$work/program.err
program_pid=
standin_pid=
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  fail "$@"
  exit 1
}
note() { echo "[$scenario $(date +%T)] $*"; }

# Whole seconds since boot. Unlike $SECONDS, which follows the wall clock, it never jumps: a
# virtual machine whose clock is set again must not end a wait before its time.
uptime_seconds() {
  local up _
  read -r up _ </proc/uptime
  echo "${up%.*}"
}

# Runs a command until it succeeds or $1 seconds have passed.
wait_until() {
  local deadline=$(($(uptime_seconds) + $1))
  shift
  until "$@"; do
    [ "$(uptime_seconds)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# ---- Set-up

# An unlocked login keyring on this session's bus; secret-tool reaches it too.
start_secret_service() {
  printf %s e2e-keyring-password |
    env -u DISPLAY gnome-keyring-daemon --unlock --components=secrets >/dev/null
  secret_service_up() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  wait_until 10 secret_service_up || die "the Secret Service did not start"
}

# One Codex session (plus an exec session the filter drops) and one Claude Code transcript, both
# working in a git checkout whose origin the Claude source finds on its own.
write_fixtures() {
  local codex=$HOME/.codex/sessions
  mkdir -p "$project/.git" "$codex/index" "$(dirname "$rollout")" "$(dirname "$transcript")"
  cp "$e2e_dir/fixtures/git-config" "$project/.git/config"
  fixture catalog.jsonl >"$codex/index/catalog.jsonl"
  fixture rollout.jsonl >"$rollout"
  fixture rollout-exec.jsonl >"$(dirname "$rollout")/rollout-e2e-codex-exec.jsonl"
  fixture transcript.jsonl >"$transcript"
}
# A fixture or expected file with the project folder filled in.
fixture() { sed "s|@PROJECT@|$project|g" "$e2e_dir/fixtures/$1"; }
expected() { printf %s "$(sed "s|@PROJECT@|$project|g" "$e2e_dir/expected/$1")"; }

# The stand-in on the fixed port the page was built for (start_standin fixed), or on a free one
# (the loops post wherever the stored record's apiBase points).
start_standin() {
  local port=0
  [ "${1:-}" = fixed ] && port=$fixed_port
  "$standin" --port "$port" --api-key "$api_key" --org-id "$org_id" --org-name "$org_name" \
    >"$scratch/standin.out" 2>"$scratch/standin.err" &
  standin_pid=$!
  if ! wait_until 10 test -s "$scratch/standin.out"; then
    cat "$scratch/standin.err" >&2
    die "the stand-in server did not start on port $port"
  fi
  base=http://127.0.0.1:$(head -1 "$scratch/standin.out")
}

# The record the page stores after a pairing, as compact JSON.
credentials_record() {
  jq -cn --arg key "$api_key" --arg b "$base" --arg id "$org_id" --arg name "$org_name" \
    '{apiKey: $key, apiBase: $b, orgId: $id, orgName: $name, storedAt: "2025-03-04T08:30:00.000Z"}'
}
# Stores that record in the vault, as an earlier pairing would have.
store_paired_credentials() {
  credentials_record | tr -d '\n' | secret-tool store --label="Tallowfen Agent" \
    service tallowfen-agent username device-credentials || die "secret-tool could not store"
}
vault_record() { secret-tool lookup service tallowfen-agent username device-credentials; }

# The usual start of a scenario: keyring, fixtures, fake browser, stand-in.
setup() {
  start_secret_service
  write_fixtures
  install_fake_browser "$scratch" "$scratch/opened.log"
  start_standin "$@"
}

# ---- The program and its window

# Starts the program (extra environment in the array program_env). start_program also waits
# for its window, and wait_for_page for the page in it.
launch_program() {
  env "${program_env[@]}" "$program" >>"$program_out" 2>>"$program_err" &
  program_pid=$!
}
start_program() {
  launch_program
  window=$(find_window "$title") || die "no window titled $title"
}
wait_for_page() {
  wait_until 60 screen_shows "Desktop connector" || die "the page was never drawn"
}
program_env=()

# Closes the window as a user would; the process must end with status 0 and leave no child.
close_program() {
  close_window_and_check "$program_pid" "$title" || failures=$((failures + 1))
  program_pid=
}

# SIGKILL, then waits until the process and its web view helpers are gone.
kill_program() {
  local children
  children=$(pgrep -P "$program_pid" || true)
  kill -KILL "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  # shellcheck disable=SC2086
  wait_until 20 processes_ended $children || fail "web view processes outlived the killed program"
  program_pid=
}

program_alive() { [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; }

# Captures the window into $scratch/window.png and a grey, doubled copy for OCR.
capture_window() {
  local x y w h
  read -r x y w h <<<"$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {x=$4}
    /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')"
  win_x=$x win_y=$y
  import -window root "$scratch/screen.png"
  convert "$scratch/screen.png" -crop "${w}x${h}+$x+$y" +repage "$scratch/window.png"
  convert "$scratch/window.png" -colorspace Gray -resize 200% "$scratch/ocr.png"
}
# OCR of the captured window: text, or "tsv" for words with their boxes. One thread: OCR runs
# beside other tests, and its threads would only wait for each other's cores.
ocr() { OMP_THREAD_LIMIT=1 tesseract "$scratch/ocr.png" - "$@" 2>/dev/null; }
# The text on the window now, one line per line of the page.
screen_text() {
  capture_window
  ocr | tee "$scratch/screen.txt"
}
screen_shows() { screen_text | grep -qF -- "$1"; }
# Keeps the current window picture as an artefact.
keep_screenshot() { cp "$scratch/window.png" "$artifacts/e2e-$scenario-$1.png"; }

# Clicks the middle of the first word $1 that OCR finds on the window.
click_word() {
  capture_window
  local box
  box=$(ocr tsv |
    awk -F'\t' -v word="$1" '$12 == word {print $7, $8, $9, $10; exit}')
  [ -n "$box" ] || return 1
  local left top width height
  read -r left top width height <<<"$box"
  xdotool mousemove --sync $((win_x + (left + width / 2) / 2)) $((win_y + (top + height / 2) / 2)) \
    click 1
}

# Clicks the page's main button (Connect or Reconnect), the largest patch of the accent colour.
click_main_button() {
  capture_window
  local geometry bw bh bx by
  geometry=$(convert "$scratch/window.png" -fill black +opaque "#1B8D7E" -fill white \
    -opaque "#1B8D7E" -define connected-components:verbose=true \
    -define connected-components:area-threshold=200 -connected-components 8 null: |
    awk '$NF == "srgb(255,255,255)" {print $4, $2}' | sort -n -r | sed -n 1p | cut -d' ' -f2)
  [ -n "$geometry" ] || return 1
  IFS='x+' read -r bw bh bx by <<<"$geometry"
  xdotool mousemove --sync $((win_x + bx + bw / 2)) $((win_y + by + bh / 2)) click 1
}

# ---- The pairing, as the user does it: Connect in the window, Approve on the connect page.

device_code_requested() {
  requests /api/device/code | jq -e '[.[] | select(.method == "POST")] | length >= 1' >/dev/null
}
connect_page_opened() { grep -q "^$base/app/connect" "$scratch/opened.log" 2>/dev/null; }

pair_in_window() {
  # Once more should a click land before the page takes input.
  for _ in 1 2 3; do
    click_main_button || die "no Connect button on the page"
    wait_until 10 device_code_requested && break
  done
  device_code_requested || die "Connect made no device code request"
  wait_until 20 connect_page_opened || die "the verification page was not opened in the browser"
  # What the browser shows, and the form its Approve button posts.
  local url page code
  url=$(grep -m1 "^$base/app/connect" "$scratch/opened.log")
  page=$(curl -sf "$url") || die "the connect page did not load"
  code=$(sed -n 's/.*name="user_code"[^>]*value="\([^"]*\)".*/\1/p' <<<"$page")
  [ -n "$code" ] || die "no user code on the connect page"
  curl -sf -X POST --data-urlencode "user_code=$code" --data decision=approve \
    "$base/api/device/approve" >/dev/null || die "the approval was refused"
}

# ---- The stand-in's record

requests() { curl -sf "$base/_standin/requests?path=$1"; }
ingests() { requests /api/sessions/ingest; }
ingest_count() { ingests | jq length; }
ingest_count_at_least() { [ "$(ingest_count)" -ge "$1" ]; }
standin_control() { curl -sf -X POST "$base/_standin/$1" -d "$2" >/dev/null; }

# The bodies that reached the server for one session, in arrival order, each as one line of
# compact JSON text exactly as received ("distinct" drops repeats of the same bytes, which are
# the attempts of one call).
bodies_of() {
  ingests | jq -r --arg s "$1" --arg distinct "${2:-0}" \
    '[.[] | .body | select((fromjson | .metadata.session_id) == $s)]
     | if $distinct == "1" then reduce .[] as $b ([]; if index([$b]) then . else . + [$b] end)
       else . end
     | .[]'
}

# The server's record for one session must be exactly the expected payload files, byte for byte,
# in order.
expect_posts() {
  local session=$1 distinct=0
  shift
  if [ "${1:-}" = --distinct ]; then
    distinct=1
    shift
  fi
  local got=$scratch/got-$session.txt want=$scratch/want-$session.txt name
  bodies_of "$session" "$distinct" >"$got"
  : >"$want"
  for name in "$@"; do
    expected "$name" >>"$want"
    echo >>"$want"
  done
  if ! cmp -s "$got" "$want"; then
    fail "the server's record for $session differs from ${*:-nothing}"
    diff <(jq -S . "$want" 2>/dev/null || cat "$want") <(jq -S . "$got" 2>/dev/null || cat "$got") \
      >&2 || true
  fi
}

# Seconds from the approving device poll (the page saves the record as soon as it has the key)
# to the first ingest request, by the stand-in's clock.
seconds_from_approval_to_first_post() {
  local approved posted
  approved=$(requests /api/device/poll | jq '[.[] | select(.method == "POST")] | last | .arrival_us')
  posted=$(ingests | jq 'first | .arrival_us')
  echo $(((posted - approved) / 1000000))
}

# Every ingest request carried the paired key as its Bearer token.
expect_bearer() {
  local tokens
  tokens=$(ingests | jq -r '[.[].headers[] | select(.[0] | ascii_downcase == "authorization")
    | .[1]] | unique | join(",")')
  [ "$tokens" = "Bearer $api_key" ] || fail "ingest authorisation was not the paired key"
}

# ---- The state files

file_size() { stat -c %s "$1"; }
codex_offset() { jq -r --arg s "$1" '.sessions[$s].offset // -1' "$codex_state" 2>/dev/null; }
claude_offset() { jq -r --arg p "$1" '.files[$p].offset // -1' "$claude_state" 2>/dev/null; }
# Both loops finished a pass that took every fixture file to its end.
caught_up() {
  [ "$(codex_offset e2e-codex)" = "$(file_size "$rollout")" ] &&
    [ "$(claude_offset "$transcript")" = "$(file_size "$transcript")" ]
}
state_files_whole() {
  local file
  for file in "$codex_state" "$claude_state"; do
    jq -e 'type == "object"' "$file" >/dev/null 2>&1 || {
      fail "$(basename "$file") is not whole JSON"
      return 1
    }
  done
}
# Each write of a state file renames a new file into place, so its inode tells the writes apart.
state_inodes() { stat -c %i "$codex_state" "$claude_state" 2>/dev/null | tr '\n' ' '; }
# When a state file was last written, in seconds since 1970.
last_state_write() { stat -c %Y "$codex_state" "$claude_state" | sort -n | tail -1; }
# True once both state files have been written again since state_inodes gave $1: both loops
# have ended a pass.
both_passed_since() {
  local codex claude now_codex now_claude
  read -r codex claude <<<"$1"
  read -r now_codex now_claude <<<"$(state_inodes)"
  [ "$now_codex" != "$codex" ] && [ "$now_claude" != "$claude" ]
}

# ---- The end of every scenario

check_no_leaks() {
  local leaks
  leaks=$(grep -rlaF -D skip -e "$api_key" "$program_out" "$program_err" "$HOME" \
    "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" \
    2>/dev/null | grep -vxF "$fallback_file" | grep -v "^$XDG_DATA_HOME/keyrings/" || true)
  [ -z "$leaks" ] || fail "the API key leaked into: $leaks"
}

finish() {
  local status=$?
  trap - EXIT
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  wait 2>/dev/null || true
  check_no_leaks
  cp "$program_err" "$artifacts/e2e-$scenario.stderr.txt" 2>/dev/null || true
  if [ "$status" -ne 0 ] || [ "$failures" -gt 0 ]; then
    # The window as last seen, for the reader of a failed run.
    cp "$scratch/window.png" "$artifacts/e2e-$scenario-failed.png" 2>/dev/null || true
    echo "--- window text as last read" >&2
    cat "$scratch/screen.txt" >&2 2>/dev/null || true
    echo "--- program stderr" >&2
    cat "$program_err" >&2 2>/dev/null || true
    rm -rf "$work"
    echo "e2e $scenario: FAILED ($failures failures)" >&2
    exit 1
  fi
  rm -rf "$work"
  echo "e2e $scenario: all checks passed"
}
trap finish EXIT
touch "$program_out" "$program_err"
