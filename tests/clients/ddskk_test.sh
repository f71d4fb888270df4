#!/bin/sh
# Debian's ddskk, with skk-server-host "127.0.0.1" (no name to resolve), converts and completes
# through kanadamari in `emacs --batch` (see ddskk_test.el). Usage: ddskk_test.sh KANADAMARI_BINARY
set -u
. "$(dirname "$0")/server.sh"

command -v emacs >/dev/null 2>&1 || skip "emacs is not installed"
[ -x "${1:-}" ] || fail "usage: $0 KANADAMARI_BINARY"
start_server "$1"
HOME="$WORK" timeout 60 emacs --batch --eval "(require 'skk)" >/dev/null 2>&1 ||
  skip "ddskk is not installed"
HOME="$WORK" KANADAMARI_WORK="$WORK" KANADAMARI_PORT="$PORT" \
  timeout 120 emacs --batch -l "$(dirname "$0")/ddskk_test.el" || fail "ddskk (exit $?)"
echo "PASS: ddskk converts and completes through kanadamari on port $PORT"
