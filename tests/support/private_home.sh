#!/usr/bin/env bash
# Runs a command with HOME and the XDG directories in a fresh temporary directory of its own,
# removed afterwards, so that a script test writes nothing into the real ones (as
# tests/support/private_home.h does for the GoogleTest suites). Usage: private_home.sh CMD ARG...
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/kanadamari-home-XXXXXX")
trap 'rm -rf "$dir"' EXIT
export HOME=$dir/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$dir/runtime
# Nor the desktop session's bus: the tray program would ask its portal for a shortcut.
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
status=0
"$@" || status=$?
exit "$status"
