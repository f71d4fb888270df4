#!/usr/bin/env bash
# Installs the build into a DESTDIR and checks what a package would ship: exactly the expected
# files, a unit that starts the installed binary and passes systemd-analyze verify, a valid
# desktop entry, and a man page groff reads without a warning.
# Usage: install_test.sh BUILD_DIR PREFIX GUI(ON|OFF) MAN_PAGE
set -u
build=$1 prefix=$2 gui=$3 manpage=$4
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

expected=(bin/kanadamari lib/systemd/user/kanadamari.service share/man/man1/kanadamari.1)
if [ "$gui" = ON ]; then
  expected+=(share/applications/kanadamari.desktop share/icons/hicolor/16x16/apps/kanadamari.png
    share/icons/hicolor/32x32/apps/kanadamari.png)
fi
(cd "$root$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the list"
[ -x "$root$prefix/bin/kanadamari" ] || fail "bin/kanadamari is not executable"

unit=$root$prefix/lib/systemd/user/kanadamari.service
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_start" = "$prefix/bin/kanadamari" ] || fail "ExecStart names $exec_start"
if command -v systemd-analyze >/dev/null; then
  # systemd-analyze checks that ExecStart exists on this machine: point a copy at the staged one.
  mkdir -m 700 "$work/runtime"
  sed "s|^ExecStart=$prefix/bin/kanadamari|ExecStart=$root$prefix/bin/kanadamari|" "$unit" \
    >"$work/kanadamari.service"
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no \
    "$work/kanadamari.service" || fail "systemd-analyze verify"
else
  echo "SKIP: systemd-analyze is missing"
fi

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
