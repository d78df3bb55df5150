#!/usr/bin/env bash
# The progress window at a display scale, under Xvfb and Wine:
#   dpi_test.sh BUILD_DIR PERCENT       (100, 150 or 200)
# Sets Wine's LogPixels for the scale (96 dpi is 100%), runs a dialog package, and checks that the
# window and its bar grew with the scale: the launcher is DPI aware, so the system does not
# stretch a 96-dpi bitmap of it, and its dialog units follow the font at that scale. The window
# is kept as BUILD_DIR/tests/ui/artefacts/dialog-dpi-PERCENT.png. LogPixels goes back to 96 at
# the end, whatever happens, since later tests share the prefix.
set -euo pipefail
build=$1
percent=$2
here=$(cd "$(dirname "$0")" && pwd)
artefacts="$build/tests/ui/artefacts"
mkdir -p "$artefacts"
work=$(mktemp -d /tmp/lp-dpi.XXXXXX)
pids=()
source "$here/../../scripts/wine-env"
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
}
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  set_dpi 96 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL (dpi $percent%): $*" >&2; exit 1; }
w() { winepath -w "$1" 2>/dev/null; }

lp_wine_no_wm
dpi=$((96 * percent / 100))
set_dpi "$dpi" || fail "could not set LogPixels"

mkdir -p "$work/app" "$work/base"
cp "$build/tests/e2e/probe.exe" "$work/app/"
head -c $((300 * 1024 * 1024)) /dev/urandom >"$work/app/payload.bin"
title="Launchpack at $percent percent"
wine "$build/src/pack/launchpack.exe" build "$(w "$work/app")" --run probe.exe --format zip --level 0 \
  --title "$title" --stub "$(w "$build/src/app/launcher.exe")" -o "$(w "$work/dpi.exe")" \
  </dev/null >/dev/null 2>"$work/pack.err" || fail "launchpack: $(cat "$work/pack.err")"

export LP_PROBE_REPORT LP_PROBE_EXIT=7
LP_PROBE_REPORT=$(w "$work/report.txt")
wine "$build/tests/e2e/exitcode.exe" "$(w "$work/dpi.exe")" "/T:$(w "$work/base")" \
  </dev/null >"$work/code.txt" 2>/dev/null &
launcher=$!
pids+=("$launcher")

# The size is read as soon as the window is there: on a quiet machine the whole extraction takes
# well under a second, and the window goes with it.
dialog="" geometry=""
for _ in $(seq 1 600); do
  dialog=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
  if [ -n "$dialog" ]; then
    geometry=$(xdotool getwindowgeometry --shell "$dialog" 2>/dev/null || true)
    [ -n "$geometry" ] && break
  fi
  sleep 0.05
done
[ -n "$geometry" ] || fail "no window named '$title'"
eval "$geometry"
sleep 0.1
/usr/bin/import -window root -crop "$((WIDTH + 40))x$((HEIGHT + 40))+$((X - 20))+$((Y - 20))" \
  "$artefacts/dialog-dpi-$percent.png" 2>/dev/null || fail "no screenshot"
echo "window at $percent%: ${WIDTH}x${HEIGHT}"
# The template is 150 x 17 dialog units; with the 8-point dialog font a unit is about 1.5 pixels
# across at 96 dpi, so the window is some 225 pixels wide there, and grows with the scale.
low=$((190 * percent / 100))
high=$((290 * percent / 100))
[ "$WIDTH" -ge "$low" ] && [ "$WIDTH" -le "$high" ] ||
  fail "the window is $WIDTH pixels wide; at $percent% it should be $low to $high"

for _ in $(seq 1 2400); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.05; done
kill -0 "$launcher" 2>/dev/null && fail "the launcher did not end"
wait "$launcher" || true
code=$(tr -d '\r\n' <"$work/code.txt")
[ "$code" = 7 ] || fail "exit code $code, not the probe's 7"
[ -z "$(ls "$work/base")" ] || fail "the extraction folder was left behind"
echo "ok: dpi $percent%"
