#!/bin/sh
# Renders docs/decoded-read.svg and docs/decoded-write.svg: real traces of
# `eepio r 5` and of the end of the erase wait and the WRITE of
# `eepio w 5 18 52` on the simulated chip, with the annotations of the
# sigrok decoder in decoders/eepio93 as sigrok-cli gives them (drawn by
# scripts/decoded2svg.py). Usage: scripts/decoded.sh [path/to/eepio]
set -eu
cd "$(dirname "$0")/.."
eepio=${1:-build/eepio}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

EEPIO_PORT="sim:$dir/chip.bin" EEPIO_TRACE="$dir/w5.vcd" "$eepio" w 5 18 52
EEPIO_PORT="sim:$dir/chip.bin" EEPIO_TRACE="$dir/r5.vcd" "$eepio" r 5

python3 scripts/decoded2svg.py --scale 4.4 --to 252 \
    --title "eepio r 5 decoded by eepio93: word 5 holds 0x1234" \
    "$dir/r5.vcd" docs/decoded-read.svg
# The erase's last polls, the ready one, and the WRITE sent with CS still
# high (the default cycle of 1500 ticks ends at tick 31752).
python3 scripts/decoded2svg.py --scale 4.4 --from 31701 --to 31953 \
    --title "eepio w 5 18 52 decoded by eepio93: the erase's last polls, then the WRITE with CS still high" \
    "$dir/w5.vcd" docs/decoded-write.svg
echo "docs/decoded-read.svg and docs/decoded-write.svg written" >&2
