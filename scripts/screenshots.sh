#!/usr/bin/env bash
# Runs the tray program under Xvfb with a window manager (openbox), a tray host (trayer) and a
# Japanese font, and writes PNGs into docs/: the tray with each image, its menu, the main window
# (status line, dictionaries and a lookup), the dictionary list dialog, and a start on a port
# another program holds.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build/release)
# Needs: xvfb xauth openbox trayer xdotool imagemagick fonts-ipafont-gothic.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Japanese labels and the dialog's UTF-8 paths need a UTF-8 locale, whatever the caller has.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# A Japanese UI, as the program's users have it: Qt's own button texts follow it.
export LANGUAGE=ja
build=${1:-build/release}
for tool in xvfb-run openbox trayer xdotool import convert; do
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
# A Latin abbreviation in both, so the tester's reading can be typed without an input method.
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\nskk /SKK/Simple Kana to Kanji/\n' \
  >"$work/SKK-JISYO.test"
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\nskk /SKK;別の注釈/エスケーケー/\n' \
  >"$work/SKK-JISYO.extra.utf8"
# The list the window shows: two that open and one path that is missing on purpose.
list="SKK-JISYO=$work/SKK-JISYO.test
SKK-JISYO=$work/SKK-JISYO.extra.utf8
SKK-JISYO=/home/user/.skk/SKK-JISYO.private"
port=$(python3 tests/support/free_port.py)
printf '%s\nSKK-PORT=%s\nSKK-LISTEN=loopback\n' "$list" "$port" >"$work/running.ini"
# A port another program holds: the start fails with a box and the window stays.
busy=$(python3 tests/support/free_port.py)
printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$work/SKK-JISYO.test" "$busy" >"$work/busy.ini"

cat >"$work/session.sh" <<'SESSION'
set -u
out=$1 work=$2 busy=$3
shift 3
export QT_QPA_PLATFORM=xcb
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
# The window's controls by their dialog-unit rectangles, in IPAGothic's 6 x 13 units.
click_units() {  # click_units WINDOW X Y
  xdotool mousemove --window "$1" $(($2 * 6 / 4)) $(($3 * 13 / 8)) click 1
}
end() {  # end PID
  kill -TERM "$1"
  wait "$1"
}

openbox &
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  --transparent false --tint 0x404040 &
tray=$(wait_for --class trayer) || { echo "no tray host" >&2; exit 1; }

"$@" "$work/running.ini" &
pid=$!
# The missing dictionary's warning at start-up.
box=$(wait_for --name '^警告$') && xdotool key --window "$box" Return
shoot_tray "$out/tray-running.png"
# The menu opens on the icon's left-button release, its corner at the click.
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH - 10)) $((Y + HEIGHT / 2)) click 1
sleep 1
import -window root -crop 260x160+380+0 "$out/tray-menu.png"
xdotool key Escape
# A second launch shows the running program's window.
"$@" "$work/running.ini"
window=$(wait_for --name '^kanadamari Ver') || { echo "no main window" >&2; end $pid; exit 1; }
sleep 0.5
click_units "$window" 210 96
xdotool type --delay 80 skk
click_units "$window" 333 96
sleep 1.5
import -window "$window" "$out/main-window.png"
click_units "$window" 75 24
dialog=$(wait_for --name '辞書ファイルリスト') || { echo "no dialog" >&2; end $pid; exit 1; }
sleep 0.5
import -window "$dialog" "$out/dictionary-list.png"
xdotool windowactivate --sync "$dialog" key Escape
end $pid

python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(1); time.sleep(30)' "$busy" &
holder=$!
sleep 0.5
"$@" "$work/busy.ini" &
pid=$!
box=$(wait_for --name '^エラー$') || {
  echo "no start failure box; windows:" >&2
  for w in $(xdotool search --onlyvisible --name '.'); do xdotool getwindowname "$w" >&2; done
  end $pid
  exit 1
}
sleep 1
import -window root -crop 640x330+0+40 "$out/start-failure.png"
shoot_tray "$out/tray-stopped.png"
# The box's own event loop takes the signal too.
end $pid
kill $holder
SESSION

# A private HOME and runtime directory: a kanadamari the user runs holds the real lock.
timeout 120 bash tests/support/private_home.sh xvfb-run -a -s "-screen 0 640x400x24" \
  bash "$work/session.sh" "$(pwd)/docs" "$work" "$busy" "${program[@]}"
ls -l docs/*.png
