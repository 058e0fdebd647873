#!/usr/bin/env bash
# Builds eepio with every test and benchmark and runs every test. As root it
# first installs the Debian packages in scripts/packages that are missing
# (apt-get update first); as anyone else it names them and stops, and leaves
# out the tests that need root. The tests that need a mount namespace are
# left out where none can be had; the last lines name each test left out.
# Fails when a test could not be built, found or run, or did not pass.
# Usage: scripts/test.sh [BUILD_DIR]     (default build)
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL limit the jobs (default:
# the number of processors). With CI=true, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

need=()
while read -r p; do
    case $p in '' | '#'*) continue ;; esac
    # A package counts as there when dpkg has it installed, whatever its
    # version: the list names what is needed, not how new it must be.
    state=$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null) || state=
    [ "$state" = "install ok installed" ] || need+=("$p")
done <scripts/packages
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "scripts/packages: not installed: ${need[*]}; install them as root (sudo apt-get install --no-install-recommends ${need[*]}), or run scripts/test.sh as root, which installs them itself" >&2
        exit 1
    fi
    echo "installing ${need[*]}" >&2
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

# A build folder this user cannot write (what a run as root leaves in a
# user's clone) would fail in CMake with no word of why: say whose it is.
if [ -e "$build" ]; then
    locked=$(find "$build" ! -writable -print -quit 2>/dev/null || true)
    if [ -n "$locked" ]; then
        me=$(id -un) owner=$(stat -c %U "$locked")
        echo "$build: $me cannot write $locked (its owner is $owner, as after sudo scripts/test.sh): remove it as $owner (sudo rm -rf $build), or give the script another build folder (scripts/test.sh $build-$me)" >&2
        exit 1
    fi
fi

# The presets of CMakePresets.json: ci is default with warnings as errors.
preset=default
[ "${CI:-}" != true ] || preset=ci
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

# EEPIO_REQUIRE_ALL (both presets): a library that is missing stops the
# build, so no test is left out unseen. The warnings setting is given
# whichever preset a build folder was made with before.
werror=OFF
[ "$preset" != ci ] || werror=ON
cmake --preset "$preset" -B "$build" -DEEPIO_WERROR="$werror"
cmake --build "$build"

# What this user cannot run here is left out by its label
# (tests/CMakeLists.txt) and named at the end: for anyone but root, the
# tests that need root; for anyone, those that need a mount namespace of
# their own when none can be had, as the tests ask for one (a chroot gives
# none to anyone but root, nor to root a private one, as its / is no mount
# point).
out=() why=()
ns=(unshare --mount)
if [ "$(id -u)" -ne 0 ]; then
    out+=(root) why+=("they need root (as root scripts/test.sh runs them too)")
    ns=(unshare --user --map-root-user --mount)
fi
if ! said=$("${ns[@]}" true 2>&1); then
    out+=(mountns) why+=("they need a mount namespace of their own (${ns[*]}: ${said#unshare: })")
fi
select=()
if [ ${#out[@]} -gt 0 ]; then
    select=(-LE "^($(IFS='|'; echo "${out[*]}"))\$")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error "${select[@]}" 2>&1 | tee "$log" || status=$?
# A skipped or disabled test passes for ctest; here it fails the run.
if grep -q 'The following tests did not run' "$log"; then
    echo "some tests did not run (skipped or disabled): see the list above" >&2
    [ "$status" -ne 0 ] || status=1
fi
# The last lines: what was left out and why (a test with two such labels
# is named under the first).
seen=()
for i in "${!out[@]}"; do
    names=$(ctest --test-dir "$build" -N -L "^${out[$i]}\$" "${seen[@]}" | sed -n 's/^ *Test *#[0-9]*: /  /p')
    seen=(-LE "^($(IFS='|'; echo "${out[*]:0:i+1}"))\$")
    [ -n "$names" ] || continue
    echo "left out, as ${why[$i]}:" >&2
    echo "$names" >&2
done
exit "$status"
