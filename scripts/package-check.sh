#!/bin/sh
# Builds the Debian package from a built tree, installs it with dpkg, runs
# the installed eepio (usage text; a write and a read on the simulated chip)
# and looks for its manual page, then removes the package again.
# Usage, as root: scripts/package-check.sh BUILD_DIR
set -eu
build=${1:?usage: scripts/package-check.sh BUILD_DIR}
build=$(cd "$build" && pwd)

fail() {
    echo "package check: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
if dpkg-query -W -f '${Status}' eepio 2>/dev/null | grep -q 'ok installed'; then
    fail "eepio is installed already; this check would remove it (dpkg -r eepio first)"
fi

tmp=$(mktemp -d)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then dpkg -r eepio >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB failed"
}
set -- "$tmp"/pkg/eepio_*.deb
[ -f "$1" ] || fail "cpack made no eepio_*.deb"
deb=$1
echo "package check: $(basename "$deb")" >&2
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
    *libc6*) ;;
    *) fail "the package depends on nothing ('$depends'): is dpkg-shlibdeps (dpkg-dev) missing?" ;;
esac
dpkg-deb -c "$deb" >"$tmp/contents"
grep -q ' \./usr/bin/eepio$' "$tmp/contents" || fail "no /usr/bin/eepio in the package"
grep -q ' \./usr/share/man/man1/eepio\.1$' "$tmp/contents" || fail "no manual page in the package"

dpkg -i "$deb" >&2
installed=yes
eepio=/usr/bin/eepio
[ -x "$eepio" ] || fail "$eepio not installed"

# Without arguments: the usage text on standard error, exit status 1.
printf '\nUsage:\neepio r pos     \t read from pos\neepio w pos hb lb    write to pos\neepio l filename     load all from filename\neepio s filename     save all to filename\n' >"$tmp/usage"
status=0
"$eepio" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "eepio without arguments: exit status $status, not 1"
cmp -s "$tmp/err" "$tmp/usage" || fail "eepio without arguments: not the usage text: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "eepio wrote to standard output"

# A write and a read on the simulated chip.
EEPIO_PORT="sim:$tmp/chip.bin"
export EEPIO_PORT
"$eepio" w 5 18 52 2>"$tmp/err" || fail "eepio w 5 18 52: exit status $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/err")" = "write:    5: 12 34" ] || fail "eepio w 5 18 52 said: $(cat "$tmp/err")"
"$eepio" r 5 2>"$tmp/err" || fail "eepio r 5: exit status $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/err")" = "read:     5: 12 34" ] || fail "eepio r 5 said: $(cat "$tmp/err")"

# The manual page.
page=/usr/share/man/man1/eepio.1
[ -f "$page" ] || fail "$page not installed"
if command -v man >/dev/null 2>&1; then
    found=$(man -w eepio 2>&1) || fail "man -w eepio: $found"
    [ "$found" = "$page" ] || fail "man -w eepio finds $found, not $page"
fi

dpkg -r eepio >&2
installed=no
[ ! -e "$eepio" ] || fail "$eepio still there after dpkg -r"
echo "package check: installed, ran and removed $(basename "$deb")" >&2
