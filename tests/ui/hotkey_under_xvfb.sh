#!/usr/bin/env bash
# Under Xvfb with a tray host (trayer): the tray program starts hidden, and Super+S (sent by
# xdotool) shows its window. Exits 77 (skipped) when xvfb-run, xdotool or trayer is missing.
set -u
runner=$1
for tool in xvfb-run xdotool trayer; do
  command -v "$tool" >/dev/null || exit 77
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ui-hotkey-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\na /a/\n' >"$work/jisyo"
# A free port, so the server starts and the window stays hidden.
port=$(python3 "$(dirname "$0")/../support/free_port.py") || exit 1
printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$work/jisyo" "$port" >"$work/kanadamari.ini"

cat >"$work/session.sh" <<'SESSION'
runner=$1
settings=$2
port=$3
# Without a tray host the program keeps its window shown from the start.
trayer --edge top --align right --widthtype request --height 24 --SetDockType true &
tray=$!
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --class trayer >/dev/null 2>&1 && break
  sleep 0.1
done
# The test environment may ask for the offscreen platform; this test needs the X server.
QT_QPA_PLATFORM=xcb "$runner" "$settings" &
pid=$!
shown() { xdotool search --onlyvisible --name '^kanadamari Ver' >/dev/null 2>&1; }
result=1
# The precondition, checked once the program is up (its server accepts on the port): the window
# is hidden. Checked once only, since a window the hotkey shows may map after a later pass began.
up=1
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    up=0
    break
  fi
  sleep 0.1
done
if [ $up -ne 0 ]; then
  echo "the program did not start its server" >&2
elif shown; then
  echo "the window was shown before the hotkey" >&2
else
  # The hotkey is sent again until the window shows, in case the grab came after the server.
  for _ in $(seq 1 50); do
    xdotool key super+s
    sleep 0.2
    if shown; then
      result=0
      break
    fi
  done
fi
kill -TERM "$pid"
wait "$pid" || result=1
kill -TERM "$tray"
wait "$tray"
exit $result
SESSION

timeout 120 xvfb-run -a -s "-screen 0 800x600x24" bash "$work/session.sh" "$runner" \
  "$work/kanadamari.ini" "$port"
