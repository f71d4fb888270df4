#!/bin/sh
# libskk's `skk` command (Debian's libskk-utils) converts and completes through kanadamari, given
# only `-s 127.0.0.1:PORT`. Its own file dictionary holds nothing these readings need.
# Usage: libskk_test.sh KANADAMARI_BINARY
set -u
. "$(dirname "$0")/server.sh"

command -v skk >/dev/null 2>&1 || skip "libskk's skk command is not installed (libskk-utils)"
[ -x "${1:-}" ] || fail "usage: $0 KANADAMARI_BINARY"
start_server "$1"
iconv -f UTF-8 -t EUC-JP >"$WORK/client.jisyo" <<'JISYO' || fail "cannot write the client dictionary"
;; -*- coding: euc-jp -*-
;; okuri-ari entries.
あk /開/
;; okuri-nasi entries.
あ /亜/
JISYO

failures=0
# Keys as the skk command reads them, then the state it must report.
while IFS='|' read -r keys output preedit; do
  expected="{ \"input\": \"$keys\", \"output\": \"$output\", \"preedit\": \"$preedit\" }"
  actual=$(echo "$keys" | HOME="$WORK" XDG_CONFIG_HOME="$WORK" XDG_DATA_HOME="$WORK" \
    timeout 20 skk -f "$WORK/client.jisyo" -s "127.0.0.1:$PORT" 2>"$WORK/client.log")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $keys" >&2
    echo "  expected: $expected" >&2
    echo "  actual:   $actual" >&2
    cat "$WORK/client.log" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
K a n a d a m a r i SPC RET|仮名鞠|
K a n j i SPC||▼漢字
K a n j i SPC SPC||▼感じ
N i h o n SPC C-j|日本|
K a n a d a TAB||▽かなだまり
K a n a d a TAB TAB||▽かなだまりさーば
K a n a d a TAB SPC RET|仮名鞠|
CASES
[ "$failures" -eq 0 ] || fail "$failures case(s)"
echo "PASS: libskk converts and completes through kanadamari on port $PORT"
