#!/bin/sh
# Checks the Debian package as a Debian maintainer would: builds it twice in
# two differently named directories with scripts/package.sh and compares the
# bytes, checks that there is no CPack source package and that the dist
# tarball is the tracked files, checks the package's contents and changelog
# version, runs lintian and hardening-check, then installs it with dpkg, runs
# the installed eepio (usage text, --version, a write and a read on the
# simulated chip), looks for its manual page and completion, decodes a trace
# with the installed sigrok decoder, and removes it.
# Usage, as root: scripts/package-check.sh
set -eu
cd "$(dirname "$0")/.."

fail() {
    echo "package check: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
if dpkg-query -W -f '${Status}' eepio 2>/dev/null | grep -q 'ok installed'; then
    fail "eepio is installed already; this check would remove it (dpkg -r eepio first)"
fi
for tool in lintian hardening-check dpkg-parsechangelog sigrok-cli; do
    command -v "$tool" >/dev/null || fail "$tool not found: install the packages in scripts/packages"
done

tmp=$(mktemp -d)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then dpkg -r eepio >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# Two builds, one result: in two directories whose names differ in length
# and letters, the second reached through a symbolic link (the compiler sees
# the path with the link resolved).
mkdir "$tmp/elsewhere"
ln -s elsewhere "$tmp/link"
first=$tmp/one second=$tmp/link/another-build
for b in "$first" "$second"; do
    scripts/package.sh "$b" >"$b.log" 2>&1 || {
        cat "$b.log" >&2
        fail "scripts/package.sh $b failed"
    }
done
set -- "$first"/eepio_*.deb
[ -f "$1" ] || fail "scripts/package.sh made no eepio_*.deb"
deb=$1
other=$second/$(basename "$deb")
[ -f "$other" ] || fail "the second build made no $(basename "$deb")"
sha256sum "$deb" "$other" >&2
if ! cmp -s "$deb" "$other"; then
    # What differs, for the one who has to find out why.
    for d in "$first" "$second"; do
        id=$(readelf -n "$d/eepio" | sed -n 's/^ *Build ID: //p')
        dirs=$(readelf --debug-dump=info "$d/eepio" | sed -n 's/.*DW_AT_comp_dir.*: //p' | sort -u | tr '\n' ' ')
        echo "$d/eepio: build ID $id, compiled in $dirs"
    done >&2
    fail "two builds of one commit differ ($first, $second): not reproducible"
fi
echo "package check: $(basename "$deb") is the same byte for byte from $first and $second" >&2

# The source: no CPack source package (it would pack the build trees), and
# the dist tarball holds the tracked files and nothing else.
if (cd "$first" && cpack --config CPackSourceConfig.cmake) >/dev/null 2>&1; then
    fail "cpack made a source package: it packs the build trees too"
fi
if git rev-parse --git-dir >/dev/null 2>&1; then
    cmake --build "$first" --target dist >/dev/null || fail "cmake --target dist failed"
    set -- "$first"/eepio-*.tar.gz
    tar -tzf "$1" | sed -n 's|^[^/]*/||; /[^/]$/p' | sort >"$tmp/packed"
    git ls-files | sort >"$tmp/tracked"
    cmp -s "$tmp/packed" "$tmp/tracked" || fail "$(basename "$1") is not the tracked files: $(diff "$tmp/tracked" "$tmp/packed" | head -5)"
fi

version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l changelog -S Version)
[ "$version" = "$logged" ] || fail "the package is $version but the changelog's last entry is $logged: add an entry"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
    *libc6*) ;;
    *) fail "the package depends on nothing ('$depends'): is dpkg-shlibdeps (dpkg-dev) missing?" ;;
esac
# The USB roads: the libraries they are built with, from dpkg-shlibdeps.
for lib in libusb-1.0-0 libftdi1-2; do
    case "$depends" in
        *"$lib"*) ;;
        *) fail "the package does not depend on $lib ('$depends'): built without the USB roads?" ;;
    esac
done
dpkg-deb -c "$deb" >"$tmp/contents"
for f in /usr/bin/eepio /usr/share/man/man1/eepio.1.gz /usr/share/doc/eepio/copyright \
    /usr/share/doc/eepio/changelog.gz /usr/share/bash-completion/completions/eepio \
    /usr/share/libsigrokdecode/decoders/eepio93/__init__.py /usr/share/libsigrokdecode/decoders/eepio93/pd.py \
    /usr/share/metainfo/org.example.eepio.metainfo.xml /usr/share/eepio/firmware/eepio-atmega328p.hex; do
    grep -q " \.$f\$" "$tmp/contents" || fail "no $f in the package"
done
grep -q ' \./\(usr/\)\{0,1\}lib/udev/rules\.d/60-eepio\.rules$' "$tmp/contents" || fail "no udev rule 60-eepio.rules in the package"

# lintian: no error and no warning; notes are shown.
echo "package check: lintian -EvIL +pedantic $(basename "$deb")" >&2
lintian --fail-on error,warning -EvIL +pedantic "$deb" >&2 || fail "lintian found errors or warnings"

# Control flow protection cannot be had on Debian 12: glibc's start files
# carry no IBT/SHSTK property, so the linker drops it from every program.
dpkg-deb -x "$deb" "$tmp/root"
hardening-check --nocfprotection "$tmp/root/usr/bin/eepio" >&2 || fail "hardening-check failed"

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

# --version names the package's version, on standard output.
said=$("$eepio" --version 2>"$tmp/err") || fail "eepio --version: exit status $?: $(cat "$tmp/err")"
[ "$said" = "eepio $version" ] || fail "eepio --version says '$said', the package is $version"

# A write and a read on the simulated chip.
EEPIO_PORT="sim:$tmp/chip.bin"
export EEPIO_PORT
"$eepio" w 5 18 52 2>"$tmp/err" || fail "eepio w 5 18 52: exit status $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/err")" = "write:    5: 12 34" ] || fail "eepio w 5 18 52 said: $(cat "$tmp/err")"
"$eepio" r 5 2>"$tmp/err" || fail "eepio r 5: exit status $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/err")" = "read:     5: 12 34" ] || fail "eepio r 5 said: $(cat "$tmp/err")"

# The manual page.
page=/usr/share/man/man1/eepio.1.gz
[ -f "$page" ] || fail "$page not installed"
if command -v man >/dev/null 2>&1; then
    found=$(man -w eepio 2>&1) || fail "man -w eepio: $found"
    [ "$found" = "$page" ] || fail "man -w eepio finds $found, not $page"
fi

# The completion, found by bash-completion's loader as bash finds it on TAB.
bash -c '. /usr/share/bash-completion/bash_completion && _completion_loader eepio; complete -p eepio' \
    >"$tmp/completion" 2>&1 || fail "bash-completion does not load the installed completion: $(cat "$tmp/completion")"

# The decoder, found by libsigrokdecode where sigrok-cli and PulseView
# look, with no SIGROKDECODE_DIR; nothing byte-compiled is left behind.
decoders=/usr/share/libsigrokdecode/decoders/eepio93
sigrok() { env -u SIGROKDECODE_DIR PYTHONDONTWRITEBYTECODE=1 sigrok-cli "$@"; }
sigrok -L >"$tmp/decoders" 2>&1 || fail "sigrok-cli -L failed: $(cat "$tmp/decoders")"
grep -q '^ *eepio93 ' "$tmp/decoders" || fail "sigrok-cli does not list the decoder eepio93 in $decoders"
EEPIO_TRACE="$tmp/r5.vcd" "$eepio" r 5 2>"$tmp/err" || fail "eepio r 5 with a trace: exit status $?: $(cat "$tmp/err")"
decoded=$(sigrok -i "$tmp/r5.vcd" -I vcd -P eepio93 -A eepio93=instructions 2>&1) ||
    fail "sigrok-cli -P eepio93 failed: $decoded"
[ "$decoded" = "eepio93-1: READ 5: 1234" ] || fail "the installed decoder gives '$decoded' for eepio r 5"

dpkg -r eepio >&2
installed=no
[ ! -e "$eepio" ] || fail "$eepio still there after dpkg -r"
[ ! -e "$decoders" ] || fail "$decoders still there after dpkg -r"
echo "package check: installed, ran and removed $(basename "$deb")" >&2
