#!/usr/bin/env bash
# Under Xvfb with a window manager (openbox) and, where a case needs it, a tray host (trayer),
# the tray program as a user meets it:
# - a second launch exits 0 and maps the running program's window;
# - a start on a port another program holds shows a box and keeps the window;
# - with no tray host the window is shown at start, the server running.
# Exits 77 (skipped) when a tool is missing. Usage: desktop_under_xvfb.sh PROGRAM
set -u
program=$1
for tool in xvfb-run xdotool openbox trayer python3; do
  command -v "$tool" >/dev/null || exit 77
done
[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "needs a private XDG_RUNTIME_DIR" >&2; exit 1; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/ui-desktop-XXXXXX")
trap 'rm -rf "$work"' EXIT
free_port() { python3 "$(dirname "$0")/../support/free_port.py"; }
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\na /a/\n' >"$work/jisyo"
printf 'SKK-JISYO=%s\nSKK-PORT=%s\nSKK-LISTEN=loopback\n' "$work/jisyo" "$(free_port)" \
  >"$work/free.ini"

cat >"$work/session.sh" <<'SESSION'
set -u
program=$1 work=$2
# The test environment may ask for the offscreen platform; these cases need the X server.
export QT_QPA_PLATFORM=xcb
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# Polls up to ten seconds for a visible window whose name matches.
wait_visible() {
  for _ in $(seq 1 100); do visible "$1" && return 0; sleep 0.1; done
  return 1
}
stop() {  # stop PID: the orderly end, bounded
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

openbox &
wm=$!
trayer --edge top --align right --widthtype request --height 24 --SetDockType true &
tray=$!
sleep 1

# A second launch raises the first one's window.
"$program" --settings "$work/free.ini" &
first=$!
sleep 2
visible '^kanadamari Ver' && fail "the window was shown at a start that served"
timeout 20 "$program" --settings "$work/free.ini"
status=$?
[ "$status" -eq 0 ] || fail "the second launch exited $status"
wait_visible '^kanadamari Ver' || fail "the second launch did not map the first one's window"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
stop "$first"

# A port another program holds (one the system gave it, so no other can have it): a box, and
# the window stays.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(30)' >"$work/busy.port" &
holder=$!
for _ in $(seq 1 50); do [ -s "$work/busy.port" ] && break; sleep 0.1; done
printf 'SKK-JISYO=%s\nSKK-PORT=%s\nSKK-LISTEN=loopback\n' "$work/jisyo" "$(cat "$work/busy.port")" \
  >"$work/busy.ini"
"$program" --settings "$work/busy.ini" &
second=$!
wait_visible '^エラー$' || fail "no box for a port another program holds"
visible '^kanadamari Ver' || fail "the window is not shown beside the box"
xdotool search --onlyvisible --name '^エラー$' key Return 2>/dev/null
sleep 0.5
visible '^kanadamari Ver' || fail "the window went away after the box"
stop "$second"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# No tray host: the window is the way in, shown at once though the server runs.
stop "$tray"
sleep 0.5
"$program" --settings "$work/free.ini" &
third=$!
wait_visible '^kanadamari Ver' || fail "no window at start without a tray host"
stop "$third"
stop "$wm"
exit $((failures > 0))
SESSION

timeout 150 xvfb-run -a -s "-screen 0 800x600x24" bash "$work/session.sh" "$program" "$work"
