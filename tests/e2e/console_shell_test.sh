#!/usr/bin/env bash
# Console packages run from a Linux shell under Wine, as a build script or a CI job runs a packed
# Windows tool: standard handles on /dev/null, files or closed, no Windows parent.
#   console_shell_test.sh BUILD_DIR CASE
# CASE:
#   devnull | closed   the program runs with its arguments; the launcher ends with its code
#   display            the same under a display (xvfb-run): no window appears
#   error              a package whose archive cannot be opened: one line on stderr, code 1392
#   error-display      the same under a display: no box, no window, the run does not wait
#   badentry | badentry-cached
#                      a damaged entry in the middle: nothing started, the folder gone, 1392,
#                      the entry named on stderr
#   fullvolume         /T: on a volume too small for the payload (a tmpfs mapped as drive T:;
#                      needs root to mount): nothing started, the folder gone, 112
# Needs the Wine environment of the test run (scripts/wine-env); exits 77 when it cannot mount.
set -euo pipefail
build=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lp-console-shell.XXXXXX)
mounted=""
drive=""
cleanup() {
  [ -n "$drive" ] && rm -f "$drive"
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}
w() { winepath -w "$1" 2>/dev/null; }

source "$here/../../scripts/wine-env"

mkdir -p "$work/app" "$work/base"
cp "$build/tests/e2e/echo_console.exe" "$work/app/"
pack_options=()
case "$case_name" in
  badentry*)
    # Three data files around the program; the middle one is damaged in the package (stored, so
    # its bytes are found by their pattern).
    printf 'first\r\n' >"$work/app/a_first.txt"
    python3 -c 'import sys; sys.stdout.buffer.write(b"MIDDLE-ENTRY-" * 5000)' >"$work/app/m_middle.bin"
    printf 'last\r\n' >"$work/app/z_last.txt"
    [ "$case_name" = badentry-cached ] && pack_options=(--cache --app-id ShellTest)
    ;;
  fullvolume)
    head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/app/payload.bin"
    ;;
esac
package="$work/tool.exe"
wine "$build/src/pack/launchpack.exe" build "$(w "$work/app")" --console --run echo_console.exe \
  --format zip --level 0 "${pack_options[@]}" -o "$(w "$package")" </dev/null >/dev/null 2>"$work/pack.err" ||
  fail "launchpack: $(cat "$work/pack.err")"

case "$case_name" in
  error*)
    # Destroy the archive's end record: the archive can no longer be opened.
    python3 - "$package" <<'PY'
import sys
p = sys.argv[1]
data = bytearray(open(p, "rb").read())
at = data.rindex(b"PK\x05\x06")
data[at:at + 4] = b"XXXX"
open(p, "wb").write(data)
PY
    ;;
  badentry*)
    python3 - "$package" <<'PY'
import sys
p = sys.argv[1]
data = bytearray(open(p, "rb").read())
at = data.index(b"MIDDLE-ENTRY-" * 100) + 20000
data[at] ^= 0xFF
open(p, "wb").write(data)
PY
    ;;
esac

# windows_now: the visible X windows there are besides those there before the run (the root);
# none when there is no display.
all_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort || true; }
windows_before=""
[ -n "${DISPLAY:-}" ] && windows_before=$(all_windows)
windows_now() {
  [ -n "${DISPLAY:-}" ] || return 0
  comm -13 <(printf '%s\n' "$windows_before") <(all_windows) | grep . || true
}
# run_launcher REDIRECTION ARGS...: runs the package from this shell, stdout to out.txt and
# stderr to err.txt, with the given redirection of stdin; sets `status` (Wine's: the low byte).
# While it runs, watches for a window of any kind (a box would also keep the run from ending).
run_launcher() {
  local stdin=$1
  shift
  set +e
  case "$stdin" in
    devnull) timeout 120 wine "$package" "$@" </dev/null >"$work/out.txt" 2>"$work/err.txt" & ;;
    closed) timeout 120 wine "$package" "$@" <&- >"$work/out.txt" 2>"$work/err.txt" & ;;
  esac
  local pid=$!
  local seen=""
  while kill -0 "$pid" 2>/dev/null; do
    [ -n "$(windows_now)" ] && seen=yes
    sleep 0.1
  done
  wait "$pid"
  status=$?
  set -e
  [ "$status" = 124 ] && fail "the launcher did not end (waiting for a click?)"
  [ -z "$seen" ] || fail "a window appeared during the run"
}
# The full exit code, from a Windows parent (Wine's own status keeps the low byte only).
full_code() {
  wine "$build/tests/e2e/exitcode.exe" "$(w "$package")" "$@" </dev/null 2>"$work/err.txt" |
    tr -d '\r' >"$work/code.txt" || true
  tail -n 1 "$work/code.txt"
}
expect_args() {  # ARGS...: what the program printed, one "arg=" line each, then SFXSOURCE
  local expected=""
  for a in "$@"; do expected+="arg=$a"$'\n'; done
  expected+="arg=SFXSOURCE:$(w "$package")"
  local got
  got=$(tr -d '\r' <"$work/out.txt" | grep '^arg=' || true)
  [ "$got" = "$expected" ] || fail "the program received: $got"
}
one_error_line() {  # PATTERN: stderr is one line that matches the extended regular expression
  local lines
  lines=$(tr -d '\r' <"$work/err.txt")
  [ "$(printf '%s\n' "$lines" | wc -l)" = 1 ] && [ -n "$lines" ] ||
    fail "stderr is not one line: [$lines]"
  [[ "$lines" =~ $1 ]] || fail "stderr does not say '$1': $lines"
}
no_folder_left() {
  local left
  left=$(find "$1" -mindepth 1 -name 'qb_ext_temp_*' -o -mindepth 1 -name '.launchpack*' | head -n 3)
  [ -z "$left" ] || fail "left behind: $left"
}
not_started() {
  grep -q '^arg=' "$work/out.txt" "$work/code.txt" 2>/dev/null && fail "the program was started"
  return 0
}

base_option="/T:$(w "$work/base")"
case "$case_name" in
  devnull | closed | display)
    stdin=$case_name
    [ "$case_name" = display ] && stdin=devnull
    [ "$case_name" = display ] && [ -z "${DISPLAY:-}" ] && fail "needs a display (xvfb-run)"
    run_launcher "$stdin" "two words" exit:7 "$base_option"
    [ "$status" = 7 ] || fail "exit status $status, expected the program's 7: $(cat "$work/err.txt")"
    expect_args "two words" exit:7 "$base_option"
    grep -q "echo_console: 4 arguments" "$work/err.txt" || fail "the program's stderr is lost"
    no_folder_left "$work/base"
    ;;
  error | error-display)
    [ "$case_name" = error-display ] && [ -z "${DISPLAY:-}" ] && fail "needs a display (xvfb-run)"
    run_launcher devnull "$base_option"
    [ "$status" = $((1392 & 255)) ] || fail "exit status $status"
    one_error_line "central directory|zip file"
    code=$(full_code "$base_option")
    [ "$code" = 1392 ] || fail "exit code $code, expected 1392 (ERROR_FILE_CORRUPT)"
    no_folder_left "$work/base"
    ;;
  badentry | badentry-cached)
    run_launcher devnull "$base_option"
    not_started
    one_error_line "m_middle.bin"
    code=$(full_code "$base_option")
    [ "$code" = 1392 ] || fail "exit code $code, expected 1392 (ERROR_FILE_CORRUPT)"
    not_started
    one_error_line "m_middle.bin"
    no_folder_left "$work/base"
    ;;
  fullvolume)
    small="$work/small"
    mkdir -p "$small"
    mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null || {
      echo "SKIP: cannot mount a tmpfs here (needs root)"
      exit 77
    }
    mounted=$small
    # A drive letter of this prefix's own for the small volume; another run's link is left alone.
    for letter in t u v w x y; do
      [ -e "$WINEPREFIX/dosdevices/$letter:" ] || [ -L "$WINEPREFIX/dosdevices/$letter:" ] || {
        ln -s "$small" "$WINEPREFIX/dosdevices/$letter:" && drive="$WINEPREFIX/dosdevices/$letter:" && break
      }
    done
    [ -n "$drive" ] || fail "no free drive letter"
    mkdir "$small/base"
    option="/T:$(basename "$drive" | tr a-z A-Z)\\base"
    code=$(full_code "$option")
    not_started
    [ "$code" = 112 ] || fail "exit code $code, expected 112 (ERROR_DISK_FULL): $(cat "$work/err.txt")"
    one_error_line "payload.bin"
    [ -z "$(ls -A "$small/base")" ] || fail "left on the volume: $(ls -A "$small/base")"
    ;;
  *) fail "unknown case" ;;
esac
echo "ok ($case_name)"
