#!/usr/bin/env bash
# Under weston's headless backend with QT_QPA_PLATFORM=wayland: the tray program starts, serves
# its dictionary, and, with no tray host there, shows its window at start; SIGTERM ends it with
# 0. Exits 77 (skipped) when weston or Qt's Wayland platform is missing.
set -u
program=$1
command -v weston >/dev/null && command -v python3 >/dev/null || exit 77
[ -n "${XDG_RUNTIME_DIR:-}" ] || { echo "needs a private XDG_RUNTIME_DIR" >&2; exit 1; }
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 || exit 77

work=$(mktemp -d "${TMPDIR:-/tmp}/ui-weston-XXXXXX")
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 "$(dirname "$0")/../support/free_port.py") || exit 1
printf ';; okuri-ari entries.\n;; okuri-nasi entries.\na /a/\n' >"$work/jisyo"
printf 'SKK-JISYO=%s\nSKK-PORT=%s\nSKK-LISTEN=loopback\n' "$work/jisyo" "$port" >"$work/kanadamari.ini"

socket=kanadamari-test-$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }

unset DISPLAY
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$socket LANG=C.UTF-8 \
  "$program" --settings "$work/kanadamari.ini" 2>"$work/program.log" &
pid=$!
ask() {  # ask REQUEST: the server's reply up to its newline, bounded
  python3 - "$port" "$1" <<'PY'
import socket, sys
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
    s.sendall(sys.argv[2].encode())
    print(s.recv(256).decode(errors="replace").split("\n")[0])
except OSError:
    pass
PY
}
result=1
for _ in $(seq 1 100); do
  [ "$(ask '1a ')" = "1/a/" ] && { result=0; break; }
  sleep 0.1
done
[ $result -eq 0 ] || echo "FAIL: the server did not answer under weston" >&2
for _ in $(seq 1 50); do grep -q 'no system tray' "$work/program.log" && break; sleep 0.1; done
grep -q 'no system tray' "$work/program.log" || {
  echo "FAIL: the window was not shown for want of a tray" >&2
  result=1
}
kill -TERM "$pid"
wait "$pid" || { echo "FAIL: the program did not end with 0" >&2; result=1; }
[ $result -eq 0 ] || cat "$work/program.log" >&2
exit $result
