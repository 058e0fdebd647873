#!/bin/sh
# Builds the Debian package the way a Debian build would: the hardening
# flags of dpkg-buildflags (CMAKE_BUILD_TYPE=None keeps CMake from adding its
# own), no tests, and SOURCE_DATE_EPOCH from the last commit, so that two
# builds of one commit give the same bytes wherever they are built.
# Usage: scripts/package.sh BUILD_DIR    (the .deb lands in BUILD_DIR)
set -eu
build=${1:?usage: scripts/package.sh BUILD_DIR}
fail() {
    echo "package: $*" >&2
    exit 1
}
mkdir -p "$build"
# The path with its symbolic links resolved: the one CMake compiles in.
build=$(cd "$build" && pwd -P)
cd "$(dirname "$0")/.."
# The compiler's path maps are plain words on its command line, and
# dpkg-buildflags maps no source tree whose path has other characters than
# these: such a path would reach the program.
for dir in "$build" "$(pwd -P)"; do
    case $dir in
        *[!+:.0-9a-zA-Z~/_-]*) fail "$dir: a path with characters other than letters, digits and -+:.~/_ cannot be mapped away, so the package would depend on it: build in a directory with a plainer name" ;;
    esac
done
command -v dpkg-buildflags >/dev/null || fail "dpkg-buildflags not found: install dpkg-dev"

# The last commit's time: from git, or as git archive wrote it.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=$(cat packaging/commit-time)
fi
case $SOURCE_DATE_EPOCH in
    '' | *[!0-9]*) fail "no commit time (not a git checkout, nor a git archive): set SOURCE_DATE_EPOCH to the release's" ;;
esac
export SOURCE_DATE_EPOCH

# hardening=+all adds bindnow to Debian's defaults. CMake reads no
# CPPFLAGS, so the preprocessor's (_FORTIFY_SOURCE) join the compiler's.
DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_BUILD_MAINT_OPTIONS
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# dpkg-buildflags maps the source tree away; CMakeLists.txt maps the build
# directory too (and the tree again, in the order that suits where the one
# lies in the other), so that no path reaches the debug information and the
# build ID made from it.

# The flags go on the command line, so a build directory configured before
# with other flags gets these.
# EEPIO_REQUIRE_ALL: a package never lacks a road for want of its library.
# The prefix is the package's, /usr, so that the udev rule goes where udev
# reads the rules of packages (udev's own udevdir), not under the prefix.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DEEPIO_BENCH=OFF -DEEPIO_REQUIRE_ALL=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
(cd "$build" && cpack -G DEB)
