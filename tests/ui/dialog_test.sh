#!/usr/bin/env bash
# Dialog runs of real packages, under Xvfb and Wine, driven from outside as a user would:
#   dialog_test.sh BUILD_DIR CASE
# CASE: progress | loading | escape | closebox | altf4 | enter | badarchive | badentry | unicode
# Needs DISPLAY (xvfb-run) and the Wine environment of the test run (scripts/wine-env: the
# prefix, and for x64 the wrappers on PATH). Screenshots are kept in BUILD_DIR/tests/ui/artefacts.
set -euo pipefail
build=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
artefacts="$build/tests/ui/artefacts"
mkdir -p "$artefacts"
work=$(mktemp -d /tmp/lp-dialog.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
w() { winepath -w "$1" 2>/dev/null; }

source "$here/../../scripts/wine-env"
lp_wine_no_wm

# The application: the probe plus a payload large enough that extraction takes a while.
mkdir -p "$work/app" "$work/base"
cp "$build/tests/e2e/probe.exe" "$work/app/"
payload_mb=8
case "$case_name" in
  # The window must still be extracting when the test looks at it or presses a key.
  progress|enter|escape|closebox|altf4) payload_mb=400 ;;
  unicode) payload_mb=200 ;;
esac
head -c $((payload_mb * 1024 * 1024)) /dev/urandom > "$work/app/payload.bin"
printf 'small file\r\n' > "$work/app/notes.txt"
total=$(( $(stat -c %s "$work/app/probe.exe") + $(stat -c %s "$work/app/payload.bin") + $(stat -c %s "$work/app/notes.txt") ))

title="Launchpack Dialog Test"
title_option=(--title "$title")
[ "$case_name" = loading ] && { title="Loading"; title_option=(); }
package="$work/dialogtest.exe"
arguments=()
if [ "$case_name" = unicode ]; then
  # A Japanese title on a package stored in a folder named in Japanese, extracting into a folder
  # named in Cyrillic and Chinese, with arguments in three scripts and emoji: none of it is in
  # the ANSI code page of Wine's Western locale.
  title="日本語のタイトル"
  title_option=(--title "$title")
  # Wine's caption font has no Japanese: link a CJK font (fonts-wqy-microhei) to it, as Windows
  # does for its own fonts, so that the screenshot shows the title rather than empty boxes.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei\0MSGOTHIC.TTC,MS UI Gothic' \
    /f >/dev/null 2>&1 || fail "could not link a Japanese font to the caption font"
  mkdir -p "$work/日本" "$work/База 基地"
  package="$work/日本/起動.exe"
  arguments=("Привет" "日本語" "Γειά σου" "😀🎉")
fi
wine "$build/src/pack/launchpack.exe" build "$(w "$work/app")" --run probe.exe --format zip --level 0 \
  "${title_option[@]}" --stub "$(w "$build/src/app/launcher.exe")" -o "$(w "$package")" \
  </dev/null >/dev/null 2>"$work/pack.err" || fail "launchpack: $(cat "$work/pack.err")"
chmod +x "$package"
if [ "$case_name" = badarchive ]; then
  # Destroy the archive's end record: the archive can no longer be opened.
  python3 - "$package" <<'PY'
import sys
p = sys.argv[1]
data = bytearray(open(p, "rb").read())
at = data.rindex(b"PK\x05\x06")
data[at:at + 4] = b"XXXX"
open(p, "wb").write(data)
PY
fi
if [ "$case_name" = badentry ]; then
  # Damage the middle entry (payload.bin, stored) half-way through its data.
  python3 - "$package" "$work/app/payload.bin" <<'PY'
import sys
p = sys.argv[1]
data = bytearray(open(p, "rb").read())
payload = open(sys.argv[2], "rb").read()
at = data.index(payload[:64]) + len(payload) // 2
data[at] ^= 0xFF
open(p, "wb").write(data)
PY
fi

export LP_PROBE_REPORT LP_PROBE_EXIT=7 LP_PROBE_DIALOG="$title"
LP_PROBE_REPORT=$(w "$work/report.txt")
base="$work/base"
[ "$case_name" = unicode ] && base="$work/База 基地"
wine "$build/tests/e2e/exitcode.exe" "$(w "$package")" "${arguments[@]}" "/T:$(w "$base")" </dev/null >"$work/code.txt" 2>/dev/null &
launcher=$!
pids+=("$launcher")

find_window() {  # NAME [TRIES]: prints the first matching window id; non-zero if none came
  local id=""
  for _ in $(seq 1 "${2:-600}"); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
wait_window() { find_window "$1" || fail "no window named '$1'"; }
finish() {  # waits for the launcher; prints its full exit code
  for _ in $(seq 1 1200); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$launcher" 2>/dev/null && fail "the launcher did not end"
  wait "$launcher" || true
  tr -d '\r\n' < "$work/code.txt"
}
no_folder_left() {
  local left
  left=$(ls "$base")
  [ -z "$left" ] || fail "left behind in the base folder: $left"
}
shot() { /usr/bin/import -window root "$artefacts/$1.png" 2>/dev/null; }
# Answers a message box (NAME, window BOX) with a click on its one button, at the middle of its
# bottom edge, until the box is gone. Not with a key: Wine keeps a key that comes when none of
# its windows is in front and gives it to the next one that is, which may be the next test's box.
# A click lands on the window under the pointer or on nothing.
press_ok() {
  local X Y WIDTH HEIGHT SCREEN
  for _ in $(seq 1 10); do
    eval "$(xdotool getwindowgeometry --shell "$2" 2>/dev/null)" || return 0
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 24)) click 1 2>/dev/null || true
    for _ in $(seq 1 40); do
      xdotool search --name "^$1\$" 2>/dev/null | grep -qx "$2" || return 0
      sleep 0.05
    done
  done
}

# The short run of the "loading" case is over before a poll could see its window: the probe
# itself finds the window by its caption while it runs.
[ "$case_name" = loading ] || dialog=$(wait_window "$title")
case "$case_name" in
  progress)
    # Screenshots until one catches the bar part-way (the first may come before any data).
    partway=""
    for _ in $(seq 1 20); do
      sleep 0.1
      shot dialog-progress
      /usr/bin/convert "$artefacts/dialog-progress.png" "$work/shot.ppm"
      fill=$(python3 "$here/bar_fill.py" "$work/shot.ppm")
      filled=${fill#filled=}; filled=${filled%% *}; empty=${fill##*empty=}
      if [ "$filled" -gt 5 ] && [ "$empty" -gt 5 ]; then partway=yes; break; fi
    done
    [ -n "$partway" ] || fail "no screenshot shows the bar part-way (last: $fill)"
    code=$(finish)
    [ "$code" = 7 ] || fail "exit code $code, expected the program's 7"
    grep -qx "progress=$total of $total" "$work/report.txt" ||
      fail "bar at the end: $(grep progress= "$work/report.txt" || echo none), expected $total"
    ;;
  loading)
    code=$(finish)
    [ "$code" = 7 ] || fail "exit code $code"
    grep -q "^progress=" "$work/report.txt" || fail "no window captioned Loading while the program ran"
    ;;
  escape|closebox|altf4)
    case "$case_name" in
      escape) xdotool key --window "$dialog" Escape 2>/dev/null || true ;;
      altf4) xdotool key --window "$dialog" alt+F4 2>/dev/null || true ;;
      closebox)
        # The close box sits at the right end of the caption. The pointer is moved there first;
        # a click that arrives before the window has seen the pointer is given again.
        eval "$(xdotool getwindowgeometry --shell "$dialog")"
        xdotool mousemove $((X + WIDTH - 12)) $((Y + 9)) 2>/dev/null || true
        for _ in 1 2 3 4 5; do
          xdotool click 1 2>/dev/null || true
          find_window Status 10 >/dev/null && break
        done ;;
    esac
    status=$(wait_window Status)
    shot "cancelled-$case_name"
    [ -e "$work/report.txt" ] && fail "the program was started after a cancellation"
    press_ok Status "$status"
    code=$(finish)
    [ "$code" = 0 ] || fail "exit code $code after a cancellation, expected 0"
    ;;
  enter)
    xdotool key --window "$dialog" Return 2>/dev/null || true
    code=$(finish)
    [ "$code" = 7 ] || fail "exit code $code: Enter must not cancel the run"
    [ -e "$work/report.txt" ] || fail "the program did not run"
    ;;
  badarchive)
    box=$(wait_window dialogtest)
    shot archive-failure
    xdotool search --name "^$title\$" >/dev/null 2>&1 || fail "the dialog did not show its title under the box"
    press_ok dialogtest "$box"
    code=$(finish)
    [ "$code" = 1392 ] || fail "exit code $code, expected 1392 (ERROR_FILE_CORRUPT)"
    ;;
  badentry)
    box=$(wait_window dialogtest)
    shot entry-failure
    [ -e "$work/report.txt" ] && fail "the program was started after a failed entry"
    press_ok dialogtest "$box"
    code=$(finish)
    [ "$code" = 1392 ] || fail "exit code $code, expected 1392 (ERROR_FILE_CORRUPT)"
    ;;
  unicode)
    # Screenshots until one shows the window (the first may come before it is drawn).
    for _ in $(seq 1 40); do
      shot dialog-unicode
      [ "$(/usr/bin/convert "$artefacts/dialog-unicode.png" -format '%[fx:maxima]' info:)" != 0 ] && break
      sleep 0.05
    done
    code=$(finish)
    [ "$code" = 7 ] || fail "exit code $code, expected the program's 7"
    # The probe found the window by the title and read its caption back through the wide calls.
    grep -qx "title=$title" "$work/report.txt" ||
      fail "caption seen by the program: $(grep title= "$work/report.txt" || echo none)"
    for argument in "${arguments[@]}"; do
      grep -qxF "arg=$argument" "$work/report.txt" || fail "argument '$argument' did not arrive"
    done
    grep -qxF "arg=SFXSOURCE:$(w "$package")" "$work/report.txt" || fail "the launcher's path"
    grep -qF "cwd=$(w "$base")\\qb_ext_temp_" "$work/report.txt" || fail "not extracted in /T:"
    ;;
  *) fail "unknown case" ;;
esac
no_folder_left
echo "ok ($case_name)"
