#!/usr/bin/env bash
# Installs the build into a DESTDIR and checks what the packages would ship: exactly the expected
# files, units that start the installed binary and pass systemd-analyze verify (the user and the
# system service, each with its socket unit), a system service that systemd-analyze security
# rates "OK" or better, restarts that stop at the statuses the man page lists, a valid desktop
# entry, and a man page groff reads without a warning.
# Usage: install_test.sh BUILD_DIR PREFIX SYSCONFDIR SYSTEM_UNIT_DIR GUI(ON|OFF) MAN_PAGE
set -u
build=$1 prefix=$2 sysconfdir=$3 systemdir=$4 gui=$5 manpage=$6
fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kanadamari-install-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
}

userdir=$prefix/lib/systemd/user
expected=("$prefix/bin/kanadamari" "$userdir/kanadamari.service" "$userdir/kanadamari.socket"
  "$systemdir/kanadamari.service" "$systemdir/kanadamari.socket"
  "$sysconfdir/kanadamari/kanadamari.ini" "$prefix/share/man/man1/kanadamari.1")
if [ "$gui" = ON ]; then
  expected+=("$prefix/bin/kanadamari-tray" "$prefix/share/applications/kanadamari.desktop"
    "$prefix/share/icons/hicolor/16x16/apps/kanadamari.png"
    "$prefix/share/icons/hicolor/32x32/apps/kanadamari.png")
fi
(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort) >"$work/installed"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the list"
[ -x "$root$prefix/bin/kanadamari" ] || fail "bin/kanadamari is not executable"
if command -v readelf >/dev/null; then
  if readelf -d "$root$prefix/bin/kanadamari" | grep -i 'NEEDED.*Qt'; then
    fail "the headless program links Qt"
  fi
fi

settings=$sysconfdir/kanadamari/kanadamari.ini
for unit in "$userdir/kanadamari.service" "$systemdir/kanadamari.service"; do
  exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit")
  case $exec_start in
    "$prefix/bin/kanadamari --headless" | "$prefix/bin/kanadamari --headless --settings $settings") ;;
    *) fail "$unit: ExecStart=$exec_start" ;;
  esac
  # A start-up failure that a restart cannot cure ends the restarts: the statuses of the man page.
  grep -qx 'RestartPreventExitStatus=2 3 4 5 6' "$root$unit" ||
    fail "$unit: RestartPreventExitStatus is not 2 3 4 5 6"
done
for status in 2 3 4 5 6; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$manpage" | grep -qx "\.B $status" ||
    fail "the man page's EXIT STATUS does not list $status"
done

# systemd-analyze checks that ExecStart exists on this machine: copies point at the staged binary.
verify() {  # verify MODE(user|system) UNIT_DIR
  local mode=$1 dir=$work/units-$1
  mkdir -p "$dir"
  for file in kanadamari.service kanadamari.socket; do
    sed "s|^ExecStart=$prefix/bin/kanadamari|ExecStart=$root$prefix/bin/kanadamari|" \
      "$root$2/$file" >"$dir/$file"
  done
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify "--$mode" --man=no \
    "$dir/kanadamari.service" "$dir/kanadamari.socket" || fail "systemd-analyze verify --$mode"
}
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/runtime"
  verify user "$userdir"
  verify system "$systemdir"
  # Exposure 4.9 or less is "OK" (or better).
  rating=$(systemd-analyze security --offline=yes "$work/units-system/kanadamari.service" 2>&1 |
    grep 'Overall exposure level')
  echo "system unit: $rating"
  systemd-analyze security --offline=yes --threshold=49 "$work/units-system/kanadamari.service" \
    >/dev/null 2>&1 || fail "systemd-analyze security: $rating"
else
  echo "SKIP: systemd-analyze is missing"
fi
grep -qx 'SKK-LISTEN=loopback' "$root$settings" || fail "the system settings serve the network"

if [ "$gui" = ON ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root$prefix/share/applications/kanadamari.desktop" ||
      fail "desktop-file-validate"
  else
    echo "SKIP: desktop-file-validate is missing"
  fi
fi

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manpage" 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
  cmp -s "$manpage" "$root$prefix/share/man/man1/kanadamari.1" || fail "the man page differs"
else
  echo "SKIP: groff is missing"
fi

[ "$fails" -eq 0 ] || exit 1
echo "install tree: ${#expected[@]} files as expected"
