#!/usr/bin/env bash
# Runs the tray program under Xvfb with a tray host (trayer) and a Japanese font, and writes
# PNGs of the tray with each image, the main window and the dictionary list dialog into docs/.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build/release)
# Needs: xvfb xauth trayer xdotool imagemagick fonts-ipafont-gothic.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Japanese labels and the dialog's UTF-8 paths need a UTF-8 locale, whatever the caller has.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
build=${1:-build/release}
for tool in xvfb-run trayer xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
if [ -x "$build/app/kanadamari-tray" ]; then
  program=("$(pwd)/$build/app/kanadamari-tray" --settings)
elif [ -x "$build/tests/ui/tray_program_runner" ]; then
  program=("$(pwd)/$build/tests/ui/tray_program_runner")
else
  echo "screenshots: build the program first (no $build/app/kanadamari-tray)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kanadamari-shots-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p docs
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\nかな /仮名/\n' >"$work/SKK-JISYO.test"
# The dialog shows the stopped program's list, which is not opened: paths anyone may have.
stopped_list="SKK-JISYO=/usr/share/skk/SKK-JISYO.L
SKK-JISYO=/usr/share/skk/SKK-JISYO.jinmei
SKK-JISYO=/home/user/.skk/SKK-JISYO.private"
# A port above 65535 is refused at start-up: the window is shown and the tray stays stopped.
printf '%s\nSKK-PORT=70000\n' "$stopped_list" >"$work/stopped.ini"
# A free port: the server runs and the window stays hidden.
port=$(python3 tests/support/free_port.py)
printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$work/SKK-JISYO.test" "$port" >"$work/running.ini"

cat >"$work/session.sh" <<'SESSION'
set -u
out=$1 work=$2
shift 2
wait_for() {  # wait_for ARGS...: the first visible window matching xdotool search ARGS
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
shoot_tray() {  # shoot_tray FILE: the tray host's window, enlarged so that the 16 x 16 image shows
  sleep 1
  import -window "$tray" "$work/tray.png"
  convert "$work/tray.png" -scale 400% "$1"
}

trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false --tint 0x404040 &
tray=$(wait_for --class trayer) || { echo "no tray host" >&2; exit 1; }

"$@" "$work/stopped.ini" &
pid=$!
window=$(wait_for --name '^kanadamari Ver') || { echo "no main window" >&2; kill $pid; exit 1; }
shoot_tray "$out/tray-stopped.png"
import -window "$window" "$out/main-window.png"
# The edit button, 60,17 + 31 x 14 dialog units: its centre in IPAGothic's 6 x 13 units.
xdotool mousemove --window "$window" 113 39 click 1
dialog=$(wait_for --name '辞書ファイルリスト') || { echo "no dialog" >&2; kill $pid; exit 1; }
sleep 0.5
import -window "$dialog" "$out/dictionary-list.png"
xdotool key --window "$dialog" Escape
kill -TERM $pid
wait $pid

"$@" "$work/running.ini" &
pid=$!
sleep 2
shoot_tray "$out/tray-running.png"
kill -TERM $pid
wait $pid
SESSION

timeout 120 xvfb-run -a -s "-screen 0 640x400x24" \
  bash "$work/session.sh" "$(pwd)/docs" "$work" "${program[@]}"
ls -l docs/*.png
