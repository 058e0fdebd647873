#!/bin/sh
# A short session on the simulated chip: write a word, read it back, save
# the chip, load the image again. Usage: scripts/demo.sh [path/to/eepio]
set -eu
eepio=${1:-build/eepio}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
EEPIO_PORT="sim:$dir/chip.bin"
export EEPIO_PORT
run() {
    echo "\$ $*" >&2
    "$eepio" "$@"
}
echo "EEPIO_PORT=$EEPIO_PORT" >&2
run w 44 18 52
run r 44
run s "$dir/backup.bin"
run l "$dir/backup.bin"
run r 44
echo "backup: $(wc -c <"$dir/backup.bin") bytes" >&2
