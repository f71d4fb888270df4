# Sourced by the client acceptance tests: runs the built kanadamari headless on a free
# port with a small dictionary made here, and ends it (by its PID) when the test exits.
# Every wait is bounded; nothing here measures time.

skip() {
  echo "SKIP: $*"
  exit 77
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The fixture dictionary (its okuri-nasi section sorted by EUC-JP bytes), written in UTF-8 and stored in EUC-JP as SKK dictionaries are.
write_dictionary() {
  iconv -f UTF-8 -t EUC-JP >"$1" <<'JISYO'
;; okuri-ari entries.
かk /書/掻/
;; okuri-nasi entries.
かなだまり /仮名鞠/
かなだまりさーば /仮名鞠鯖/
かん /缶/
かんじ /漢字/感じ/
かんじき /樏/
かんじょう /勘定/感情/
にほん /日本/二本/
JISYO
}

# start_server BINARY: sets WORK (a temporary directory) and PORT.
start_server() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kanadamari-clients-XXXXXX") || fail "mktemp"
  trap stop_server EXIT
  write_dictionary "$WORK/SKK-JISYO.test" || fail "cannot write the dictionary"
  # A port nothing listens on (port 0 itself is refused); the one a client reads is in the log.
  local free
  free=$(python3 "$(dirname "$0")/../support/free_port.py") || fail "no free port"
  printf 'SKK-JISYO=%s\nSKK-PORT=%s\n' "$WORK/SKK-JISYO.test" "$free" >"$WORK/kanadamari.ini"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$WORK" \
    "$1" --headless --settings "$WORK/kanadamari.ini" 2>"$WORK/server.log" &
  SERVER_PID=$!
  PORT=
  for _ in $(seq 100); do
    PORT=$(sed -n 's/^kanadamari: serving on .*, port \([0-9]*\) .*/\1/p' "$WORK/server.log")
    [ -n "$PORT" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$WORK/server.log" >&2
  fail "the server did not come up"
}

stop_server() {
  if [ -n "${SERVER_PID:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    for _ in $(seq 100); do
      kill -0 "$SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
  fi
  SERVER_PID=
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
  WORK=
}
