#!/bin/sh
# Renders docs/read5.svg, the waveform of one `eepio r 5`, from a real trace
# of the program on the simulated chip. Word 5 is first written as 0x1234 so
# that DO shows a pattern. Usage: scripts/timing.sh [path/to/eepio]
set -eu
cd "$(dirname "$0")/.."
eepio=${1:-build/eepio}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

EEPIO_PORT="sim:$dir/chip.bin" "$eepio" w 5 18 52
EEPIO_PORT="sim:$dir/chip.bin" EEPIO_TRACE="$dir/r5.vcd" "$eepio" r 5

# The read slots start at tick 126; DO is sampled on the fifth tick of each.
marks=$(awk 'BEGIN { for (k = 0; k < 16; k++) printf "%s%d", (k ? "," : ""), 126 + 6 * k + 4 }')
python3 scripts/vcd2svg.py --scale 4 \
    --title "eepio r 5: word 5 holds 0x1234 (one trace, 252 ticks)" \
    --note "0:30:idle run" --note "30:60:select run" --note "60:66:start" \
    --note "66:78:READ 10" --note "78:126:address 00000101" \
    --note "126:222:D15..D0 = 0001 0010 0011 0100 (sampled at the dots)" --note "222:252:idle run" \
    --mark "DO:$marks" \
    "$dir/r5.vcd" docs/read5.svg
echo "docs/read5.svg written" >&2
