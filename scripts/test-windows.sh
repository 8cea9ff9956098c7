#!/usr/bin/env bash
# The Windows installer under Wine, on a private Xvfb display: builds it (unless
# --no-build), then drives OskavelPatch.exe through tests/wine's helper program
# and xdotool. One Wine prefix per run; each test gets fresh game folders and
# ends with `wineserver -k`. A missing Wine or display is a failure, never a skip.
#
#   scripts/test-windows.sh [--no-build] [--keep] [TEST...]
#
# Artifacts (screenshots, logs): build/windows/wine-artifacts/. The last line
# is "N passed, M failed"; the exit code is 0 only when every test passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=1
keep=0
only=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --keep) keep=1 ;;
    -*) echo "usage: $0 [--no-build] [--keep] [TEST...]" >&2; exit 2 ;;
    *) only+=("$arg") ;;
  esac
done

exe=$root/build/windows/win32/OskavelPatch.exe
probe_exe=$root/build/windows/tests/wine/wine_probe.exe
# The native tools (demo game, reference patch run); build-windows.sh makes them.
native=${OSKAVEL_NATIVE_BUILD:-$root/build/release}
zqtool=$native/tools/zqtool
demogame=$native/tools/demogame/oskavel-demogame
cli=$native/cli/oskavel-patch
artifacts=$root/build/windows/wine-artifacts
caption="Oskavel English Patch Installation"

passed=0
failed=0
summary() { echo "$passed passed, $failed failed"; }

# Set-up failures count as one failed test: the suite could not run.
setup_failure() {
  echo "FAIL setup: $*" >&2
  failed=$((failed + 1))
  summary
  exit 1
}

if [ "$build" = 1 ]; then
  scripts/build-windows.sh || setup_failure "the Windows build failed"
fi
for tool in wine wineserver wineboot Xvfb xdotool import i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || setup_failure "$tool is not installed (scripts/install-deps.sh windows)"
done
for f in "$exe" "$probe_exe" "$zqtool" "$demogame" "$cli"; do
  [ -x "$f" ] || [ -f "$f" ] || setup_failure "$f is missing (scripts/build-windows.sh builds it)"
done

rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/oskavel-wine.XXXXXX)
xvfb_pid=""

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEARCH=win32
drive_c=$WINEPREFIX/drive_c

cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ "$keep" = 1 ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || setup_failure "Xvfb did not start: $(tail -1 "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"

# No Mono or Gecko prompts while the prefix is made.
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 \
  || setup_failure "wineboot failed: $(tail -3 "$work/wineboot.log")"
# Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption
# buttons), so that the dialog looks as on Windows; the prefix lacks them.
[ -d /usr/share/wine/fonts ] && cp /usr/share/wine/fonts/*.ttf "$drive_c/windows/Fonts/" 2>/dev/null
# Without a window manager Wine draws the captions itself.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 \
  || setup_failure "could not configure the Wine prefix"
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -w

# ---- helpers ---------------------------------------------------------------

test_failed=0
fail() { echo "    FAIL: $*"; test_failed=1; }
note() { echo "    $*"; }

# The probe's own waits are bounded by their last argument (milliseconds);
# everything else gets 30 seconds.
probe() {
  local limit=30
  case "$1" in wait*) limit=$((${!#} / 1000 + 30)) ;; esac
  timeout "$limit" wine "$probe_exe" "$@" 2>>"$artifacts/probe.log"
}
# The log box's text with plain line feeds.
log_text() { probe text "$caption" 1002 | tr -d '\r'; }
inputs_state() { for id in 1 1001 1101; do probe enabled "$caption" "$id"; done | tr -d '\r\n'; }

# Windows path of a folder below drive_c.
winpath() { echo "C:\\${1//\//\\}"; }

inst_pid=""
start_installer() {
  (cd "$drive_c" && exec timeout 300 wine "$exe") >"$artifacts/$current.installer.log" 2>&1 &
  inst_pid=$!
  probe wait "$caption" 30000 || { fail "the dialog did not appear"; return 1; }
}

# Waits (at most 20 s) for the installer's process to end; its exit code
# goes to inst_rc, or "none" if it had to be killed.
inst_rc=""
installer_exit() {
  for _ in $(seq 200); do kill -0 "$inst_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$inst_pid" 2>/dev/null; then
    kill "$inst_pid"
    wait "$inst_pid"
    inst_rc=none
  else
    wait "$inst_pid"
    inst_rc=$?
  fi
  inst_pid=""
}

expect_exit() {
  installer_exit
  [ "$inst_rc" = "$1" ] || fail "exit code $inst_rc, expected $1"
}

screenshot() {
  local name=$1 window=${2:-$caption} rect
  rect=$(probe rect "$window" | tr -d '\r') || return 0
  set -- $rect
  import -window root -crop "${3}x${4}+${1}+${2}" +repage "$artifacts/$current.$name.png" 2>/dev/null \
    || note "(screenshot $name failed)"
}

# Keys go where the pointer is (there is no window manager): over the dialog.
point_at_dialog() {
  local rect
  rect=$(probe rect "$caption" | tr -d '\r') || return 0
  set -- $rect
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2))
}

# Puts the folder into the field as a user would: focus it, select all, type.
type_folder() {
  point_at_dialog
  probe focus "$caption" 1001 >/dev/null
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 -- "$1"
  local got
  got=$(probe text "$caption" 1001 | tr -d '\r')
  [ "$got" = "$1" ] || fail "folder field holds \"$got\", typed \"$1\""
}

press() { probe click "$caption" "$1" >/dev/null; }

# Waits for the end of a run: the font lines, then the inputs enabled again.
wait_run_end() {
  probe wait-text "$caption" 1002 "${1:-Font extracted.}" "${2:-120000}" || { fail "the run did not end"; return 1; }
  probe wait-enabled "$caption" 1 1 5000 || fail "inputs not enabled again after the run"
}

# Presses "&Patch" and checks that the inputs are disabled while the run lasts
# (they come back at the first timer tick after its end, at least a second on).
patch_and_check_disabled() {
  press 1
  expect_disabled
}
expect_disabled() {
  local id
  for id in 1 1001 1101; do
    probe wait-enabled "$caption" "$id" 0 3000 || fail "control $id was not disabled by the run"
  done
}

# Message box by caption: its text, then press a button (IDOK 1, IDYES 6, IDNO 7).
expect_box() {
  local box=$1 text=$2 button=$3 got
  probe wait "$box" 10000 || { fail "no \"$box\" box"; return 1; }
  screenshot "box" "$box"
  got=$(probe statics "$box" | tr -d '\r')
  [[ "$got" == *"$text"* ]] || fail "box \"$box\" says \"$got\", expected \"$text\""
  probe click "$box" "$button" >/dev/null
  probe wait-gone "$box" 10000 || fail "box \"$box\" did not close"
}

# The demo game: GAME folder, and TRANSLATED folder with the expected results.
# Under Wine every log line costs a redraw of the log box, so the full game's
# run takes most of a minute; see make_quick_game.
make_game() {
  local game=$1 translated=$2
  shift 2
  mkdir -p "$game" "$translated"
  "$demogame" "$@" "$game" "$translated" >"$artifacts/$current.demogame.log" 2>&1 \
    || { fail "could not generate the demo game: $(tail -1 "$artifacts/$current.demogame.log")"; return 1; }
}

# The demo game with only a few members in its archive besides the translated
# ones: a complete, successful run of a few seconds. (Every translated member
# must be there: a patch whose member the archive lacks fails the run.)
make_quick_game() {
  local game=$1 translated=$2 full=$work/$current.full members=$work/$current.quick
  make_game "$full" "$translated" || return 1
  mkdir -p "$game" "$members"
  cp "$full/custom.exe" "$full/zq10.exe" "$game/"
  "$zqtool" dat extract "$full/zq10.dat" "$work/$current.all" >/dev/null \
    || { fail "cannot extract the demo archive"; return 1; }
  local name plain=0
  for name in $(LC_ALL=C ls "$work/$current.all"); do
    if [ ! -e "$translated/dat/$name" ]; then
      [ $plain -lt 3 ] || continue
      plain=$((plain + 1))
    fi
    cp "$work/$current.all/$name" "$members/"
  done
  "$zqtool" dat create "$game/zq10.dat" "$members" >/dev/null || { fail "cannot build the quick archive"; return 1; }
  rm -rf "$full" "$work/$current.all"
}

checksums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# The run's output files: the translated executables; an archive whose members
# are the translated ones where a translation exists and the game's own
# otherwise; the payload's font; and all of it byte for byte what the native
# patch run writes.
check_outputs() {
  local game=$1 translated=$2 expected=$3 members=$work/$current.members
  cmp -s "$game/custom_e.exe" "$translated/custom.exe" || fail "custom_e.exe differs from the translated custom.exe"
  cmp -s "$game/zq10e.exe" "$translated/zq10.exe" || fail "zq10e.exe differs from the translated zq10.exe"
  "$zqtool" dat verify "$game/zq10e.dat" >/dev/null 2>&1 || fail "zq10e.dat does not verify"
  mkdir -p "$members/want" "$members/got"
  "$zqtool" dat extract "$game/zq10.dat" "$members/want" >/dev/null 2>&1 || fail "cannot extract zq10.dat"
  cp -r "$translated/dat/." "$members/want/"
  "$zqtool" dat extract "$game/zq10e.dat" "$members/got" >/dev/null 2>&1 || fail "cannot extract zq10e.dat"
  diff -rq "$members/want" "$members/got" >"$artifacts/$current.members.diff" \
    || fail "members of zq10e.dat differ (see $current.members.diff)"
  cmp -s "$game/ROZaveriz.ttf" "$root/payload/ROZaveriz.ttf" || fail "ROZaveriz.ttf differs from the payload's font"
  for f in custom_e.exe zq10e.exe zq10e.dat ROZaveriz.ttf; do
    cmp -s "$game/$f" "$expected/$f" || fail "$f differs from the native patch run's"
  done
}

# The native command-line run over a copy of the game gives the expected bytes.
native_run() {
  local game=$1 out=$2
  mkdir -p "$out"
  cp "$game"/custom.exe "$game"/zq10.exe "$game"/zq10.dat "$out"/
  "$cli" "$out" >"$artifacts/$current.native.log" 2>&1 || fail "the native patch run failed"
}

# ($(...) has taken the last line feed.)
log_ends_with_run() {
  local log=$1
  local tail_expected=$'Patch successful!\n--------\nExtracting font "ROZaveriz" (ROZaveriz.ttf)...\nFont extracted.'
  [[ "$log" == *"$tail_expected" ]] || fail "the log does not end with the run's result, separator and font lines"
}

# ---- tests -----------------------------------------------------------------

test_imports() {
  local dlls bad=""
  dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  note "imports: $(echo $dlls)"
  for d in $dlls; do
    case "${d,,}" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | msvcrt.dll | comctl32.dll) ;;
      *) bad+=" $d" ;;
    esac
  done
  [ -z "$bad" ] || fail "imports beyond Windows system DLLs:$bad"
  local headers
  headers=$(i686-w64-mingw32-objdump -h "$exe")
  if grep -qiE ' (UPX[0-9]|\.aspack|\.petite|MPRESS[0-9])' <<<"$headers"; then fail "the executable is packed"; fi
  [[ "$(i686-w64-mingw32-objdump -f "$exe")" == *"file format pei-i386"* ]] || fail "not a 32-bit PE executable"
  [[ "$(i686-w64-mingw32-objdump -p "$exe")" =~ Subsystem[[:space:]]+00000002 ]] || fail "not a GUI executable"
  note "size: $(stat -c %s "$exe") bytes"
}

test_patch_demo_game() {
  local game=$drive_c/games/demo translated=$work/$current.translated expected=$work/$current.native
  make_game "$game" "$translated" || return
  native_run "$game" "$expected"
  local before
  before=$(checksums "$game")
  start_installer || return
  screenshot "start"
  case "$(log_text)" in
    "Oskavel English Patch v1.0"*) ;;
    *) fail "the log does not start with the banner" ;;
  esac
  type_folder "$(winpath games/demo)"
  patch_and_check_disabled
  wait_run_end
  local log
  log=$(log_text)
  printf '%s\n' "$log" >"$artifacts/$current.log.txt"
  screenshot "done"
  cp "$artifacts/$current.done.png" "$artifacts/dialog.png" 2>/dev/null
  log_ends_with_run "$log"
  # The box keeps the newest 4096 characters (line breaks as CR LF), from the
  # start of a line: the banner and the executables' lines are gone by now.
  local shown
  shown=$(probe text "$caption" 1002 | wc -c)
  [ "$shown" -le $((4096 + 1)) ] || fail "the log box holds $((shown - 1)) characters, more than 4096"
  # What is left before the result: whole member lines, patched or copied.
  local line patched=0
  while IFS= read -r line; do
    case "$line" in
      *...OK!) patched=$((patched + 1)) ;;
      *...Skipped.) ;;
      *) fail "unexpected log line \"$line\""; break ;;
    esac
  done <<<"${log%%$'\n'Patch successful!*}"
  [ "$patched" -gt 0 ] || fail "no patched member among the log's last lines"
  press 2
  expect_exit 0
  check_outputs "$game" "$translated" "$expected"
  local after
  after=$(checksums "$game" | grep -vE ' \./(custom_e\.exe|zq10e\.exe|zq10e\.dat|ROZaveriz\.ttf)$')
  [ "$after" = "$before" ] || fail "the game's own files changed"
}

test_missing_folder() {
  start_installer || return
  type_folder "$(winpath games/not-there)"
  press 1
  expect_box "Oh no!" "Error opening folder." 1
  local state
  state=$(inputs_state)
  [ "$state" = "111" ] || fail "inputs after the error: $state, expected 111"
  press 2
  expect_exit 0
}

test_failing_run_exits_1() {
  local game=$drive_c/games/noarchive
  make_quick_game "$game" "$work/$current.translated" || return
  rm "$game/zq10.dat"
  start_installer || return
  type_folder "$(winpath games/noarchive)"
  patch_and_check_disabled
  wait_run_end
  local log
  log=$(log_text)
  printf '%s\n' "$log" >"$artifacts/$current.log.txt"
  [[ "$log" == *$'Error: Error patching file(s).\n1 file(s) affected.\n--------\n'* ]] \
    || fail "the log lacks the error picture's message and count"
  [[ "$log" == *"OH"*"NO!"* ]] || fail "the log lacks the error picture"
  press 2
  expect_exit 1
}

# Outputs that cannot be written (as in a protected folder) are errors in the
# log; after they are cleared a second run succeeds, and the exit code is 0.
test_failure_then_success_exits_0() {
  local game=$drive_c/games/blocked
  make_quick_game "$game" "$work/$current.translated" || return
  mkdir "$game/custom_e.exe" "$game/zq10e.dat"
  start_installer || return
  type_folder "$(winpath games/blocked)"
  patch_and_check_disabled
  wait_run_end
  local log
  log=$(log_text)
  [[ "$log" == *"custom.exe...Error!"* ]] || fail "an unwritable output is not an error in the log"
  [[ "$log" == *"2 file(s) affected."* ]] || fail "the log does not count 2 failures"
  rmdir "$game/custom_e.exe" "$game/zq10e.dat"
  patch_and_check_disabled
  probe wait-text "$caption" 1002 "Patch successful!" 120000 || fail "the second run did not succeed"
  wait_run_end
  press 2
  expect_exit 0
}

test_close_during_run() {
  local game=$drive_c/games/big
  make_game "$game" "$work/$current.translated" || return
  start_installer || return
  type_folder "$(winpath games/big)"
  patch_and_check_disabled
  probe wait-text "$caption" 1002 "Patching DAT file..." 30000 || fail "the archive step did not start"
  press 2
  probe wait "Close" 10000 || { fail "no confirmation box"; return; }
  case "$(log_text)" in
    *"Patch successful!"*) fail "the run ended before the question was answered: the game is too small" ;;
  esac
  expect_box "Close" "Are you sure you want to stop the patching process?" 7
  wait_run_end "Font extracted." 300000
  [[ "$(log_text)" == *"Patch successful!"* ]] || fail "the run did not finish after No"
  # A second run, stopped with Yes: the process ends at once with 1.
  patch_and_check_disabled
  press 2
  expect_box "Close" "Are you sure you want to stop the patching process?" 6
  expect_exit 1
}

test_enter_and_escape() {
  local game=$drive_c/games/keys
  make_quick_game "$game" "$work/$current.translated" || return
  start_installer || return
  type_folder "$(winpath games/keys)"
  xdotool key --clearmodifiers Return
  expect_disabled
  wait_run_end
  [[ "$(log_text)" == *"Patch successful!"* ]] || fail "the run started by Enter failed"
  # The field has the focus again, so Enter would start another run.
  [ "$(probe focused "$caption" | tr -d '\r')" = 1001 ] || fail "the folder field did not get the focus back"
  xdotool key --clearmodifiers Escape
  expect_exit 0
}

test_unicode_folder() {
  local name="Оскавель 游戏 ü"
  local game=$drive_c/games/$name
  make_quick_game "$game" "$work/$current.translated" || return
  start_installer || return
  # xdotool cannot type these characters reliably; the field gets them directly.
  probe set-text "$caption" 1001 "$(winpath "games/$name")" >/dev/null
  [ "$(probe text "$caption" 1001 | tr -d '\r')" = "$(winpath "games/$name")" ] \
    || fail "the folder field does not hold the name"
  patch_and_check_disabled
  wait_run_end
  local log
  log=$(log_text)
  printf '%s\n' "$log" >"$artifacts/$current.log.txt"
  log_ends_with_run "$log"
  [[ "$log" == *$'Patching external files...\ncustom.exe...OK!\nzq10.exe...OK!\nPatching DAT file...\n'* ]] \
    || fail "the log lacks the executables' lines"
  for f in custom_e.exe zq10e.exe zq10e.dat ROZaveriz.ttf; do
    [ -s "$game/$f" ] || fail "$f was not written in the folder"
  done
  cmp -s "$game/custom_e.exe" "$work/$current.translated/custom.exe" || fail "custom_e.exe is wrong"
  press 2
  expect_exit 0
}

# Cancel leaves the field alone; OK puts the chosen folder (the desktop, which
# the browser selects first) into it.
test_browse() {
  local browser="Browse for Folder" before after
  start_installer || return
  before=$(probe text "$caption" 1001 | tr -d '\r')
  press 1101
  probe wait "$browser" 10000 || { fail "no folder browser"; return; }
  screenshot "browser" "$browser"
  probe click "$browser" 2 >/dev/null
  probe wait-gone "$browser" 10000 || fail "Cancel did not close the browser"
  [ "$(probe text "$caption" 1001 | tr -d '\r')" = "$before" ] || fail "Cancel changed the folder field"
  press 1101
  probe wait "$browser" 10000 || { fail "no folder browser the second time"; return; }
  probe click "$browser" 1 >/dev/null
  probe wait-gone "$browser" 10000 || fail "OK did not close the browser"
  after=$(probe text "$caption" 1001 | tr -d '\r')
  [[ "$after" == C:\\*\\Desktop ]] || fail "the folder field holds \"$after\", expected the desktop folder"
  press 2
  expect_exit 0
}

tests=(imports patch_demo_game missing_folder failing_run_exits_1 failure_then_success_exits_0
       close_during_run enter_and_escape unicode_folder browse)
[ ${#only[@]} -gt 0 ] && tests=("${only[@]}")

for current in "${tests[@]}"; do
  declare -F "test_$current" >/dev/null || { echo "no test $current" >&2; failed=$((failed + 1)); continue; }
  echo "RUN  $current"
  test_failed=0
  start=$SECONDS
  "test_$current"
  # Whatever the test left running ends here.
  if [ -n "$inst_pid" ]; then
    kill "$inst_pid" 2>/dev/null
    wait "$inst_pid" 2>/dev/null
    inst_pid=""
  fi
  timeout 20 wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  rm -rf "$drive_c/games"
  if [ "$test_failed" = 0 ]; then
    echo "PASS $current ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $current ($((SECONDS - start)) s)"
    failed=$((failed + 1))
  fi
done

summary
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
