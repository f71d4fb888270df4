#!/usr/bin/env bash
# Under Xvfb: the tray program starts hidden, and Super+S (sent by xdotool) shows its window.
# Exits 77 (skipped) when xvfb-run or xdotool is missing.
set -u
runner=$1
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || exit 77

work=$(mktemp -d "${TMPDIR:-/tmp}/ui-hotkey-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\na /a/\n' >"$work/jisyo"
# A free port, so the server starts and the window stays hidden.
port=$(python3 "$(dirname "$0")/../support/free_port.py") || exit 1
printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$work/jisyo" "$port" >"$work/kanadamari.ini"

cat >"$work/session.sh" <<'SESSION'
runner=$1
settings=$2
# The test environment may ask for the offscreen platform; this test needs the X server.
QT_QPA_PLATFORM=xcb "$runner" "$settings" &
pid=$!
result=1
for _ in $(seq 1 50); do
  if xdotool search --onlyvisible --name '^kanadamari Ver' >/dev/null 2>&1; then
    echo "the window was shown before the hotkey" >&2
    break
  fi
  xdotool key super+s
  sleep 0.2
  if xdotool search --onlyvisible --name '^kanadamari Ver' >/dev/null 2>&1; then
    result=0
    break
  fi
done
kill -TERM "$pid"
wait "$pid" || result=1
exit $result
SESSION

timeout 120 xvfb-run -a -s "-screen 0 800x600x24" bash "$work/session.sh" "$runner" \
  "$work/kanadamari.ini"
