#!/usr/bin/env python3
"""Draws an eepio trace with the annotations of the eepio93 sigrok decoder.

Usage: decoded2svg.py [options] IN.vcd OUT.svg

  --title TEXT      a heading above the drawing
  --from T          the first tick drawn (default: 0)
  --to T            the tick after the last one drawn (default: the end)
  --scale PX        pixels per tick (default: 1000 px for the whole)
  --options OPTS    the decoder's options as sigrok-cli takes them after
                    eepio93 (for example :chip=93c46)

The wires are drawn as scripts/vcd2svg.py draws them; below them, one row
for each of the decoder's annotation rows, as sigrok-cli prints them (it is
run once a row, with the decoder from decoders/ in this source tree). An
annotation that begins or ends outside the window is cut at its edge.
"""

import argparse
import os
import subprocess
import sys
from xml.sax.saxutils import escape

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.dont_write_bytecode = True  # nothing written into the source tree
import vcd2svg  # noqa: E402  (beside this script)

# The decoder's rows, top to bottom, with the colour of their boxes.
ROWS = (
    ("din", "DI fields", "#2471a3"),
    ("dout", "DO fields", "#1e8449"),
    ("instructions", "Instructions", "#7d3c98"),
    ("polls", "Polls", "#a04000"),
    ("cycles", "Cycles", "#117a65"),
    ("warnings", "Warnings", "#c0392b"),
)


def annotations(vcd, options, row):
    """[(ss, es, text)] of one row, as sigrok-cli prints them."""
    env = dict(os.environ, SIGROKDECODE_DIR=os.path.join(os.path.dirname(here), "decoders"),
               PYTHONDONTWRITEBYTECODE="1")
    cmd = ["sigrok-cli", "-i", vcd, "-I", "vcd", "-P", "eepio93" + options,
           "--protocol-decoder-samplenum", "-A", "eepio93=" + row]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {out.stderr.strip() or out.stdout.strip()}")
    found = []
    for line in out.stdout.splitlines():
        span, _, rest = line.partition(" ")
        _, _, text = rest.partition(": ")
        ss, _, es = span.partition("-")
        found.append((int(ss), int(es), text))
    return found


def label_for(text, room):
    """What fits in room characters (about 6.2 px each at 11 px): the text,
    the part before its first colon, that part cut short, or its first
    letter, as PulseView shortens a label."""
    head = text.split(": ")[0]
    for t in (text, head):
        if len(t) <= room:
            return t
    if room >= 4:
        return head[:room - 1] + "\u2026"
    return head[:1] if room >= 1 else ""


def render(d, rows, title, first, last, scale):
    left, right = 100, 20
    top = 40 if title else 14
    wave, high = 44, 26
    band = 30
    names = [n for n in ("CS", "SK", "DI", "DO") if n in d.changes]
    if scale is None:
        scale = 1000.0 / max(last - first, 1)

    def x(t):
        return left + (min(max(t, first), last) - first) * scale

    width = int(left + (last - first) * scale + right)
    rows_top = top + wave * len(names) + 10
    axis_y = rows_top + band * len(rows) + 6
    height = axis_y + 40
    out = []
    add = out.append
    add('<?xml version="1.0" encoding="UTF-8"?>')
    add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Helvetica, Arial, sans-serif" '
        f'font-size="12">')
    add(f'<title>{escape(title or "decoded trace")}</title>')
    add(f'<rect width="{width}" height="{height}" fill="#ffffff"/>')
    if title:
        add(f'<text x="{left}" y="24" font-size="15" font-weight="bold">{escape(title)}</text>')

    step = 10
    for t in range((first + step - 1) // step * step, last + 1, step):
        major = t % (5 * step) == 0
        add(f'<line x1="{x(t):.1f}" y1="{top - 4}" x2="{x(t):.1f}" y2="{axis_y}" '
            f'stroke="{"#c8c8c8" if major else "#ececec"}" stroke-width="1"/>')
        if major:
            add(f'<text x="{x(t):.1f}" y="{axis_y + 16}" text-anchor="middle" fill="#555" '
                f'font-size="11">{t}</text>')
    add(f'<text x="{x(last):.1f}" y="{axis_y + 32}" text-anchor="end" fill="#555" '
        f'font-size="11">tick (sample) number</text>')

    for i, name in enumerate(names):
        base = top + wave * i + high + (wave - high) // 2
        add(f'<text x="{left - 12}" y="{base - high / 2 + 5:.1f}" text-anchor="end" '
            f'font-weight="bold">{escape(name)}</text>')
        path = []
        for a, b, v in vcd2svg.levels(d.changes[name], d.end):
            if b <= first or a >= last or v not in "01":
                continue
            y = base - high if v == "1" else base
            path.append(f"M{x(a):.1f},{y}" if not path else f"V{y}")
            path.append(f"H{x(b):.1f}")
        add(f'<path d="{" ".join(path)}" fill="none" stroke="#333" stroke-width="1.6"/>')

    for r, (label, anns, colour) in enumerate(rows):
        y = rows_top + band * r
        add(f'<text x="{left - 12}" y="{y + band / 2 + 4:.1f}" text-anchor="end" fill="{colour}" '
            f'font-size="11" font-weight="bold">{escape(label)}</text>')
        for ss, es, text in anns:
            if ss >= last or es < first or (es == first and ss < first):
                continue  # outside the window
            a, b = x(ss), x(es)
            mid = y + band / 2
            if b - a < 2:
                add(f'<path d="M{a:.1f},{mid - 6} l5,6 l-5,6 l-5,-6 z" fill="{colour}"/>')
                continue
            add(f'<rect x="{a:.1f}" y="{y + 4}" width="{b - a:.1f}" height="{band - 8}" rx="4" '
                f'fill="{colour}" fill-opacity="0.15" stroke="{colour}"/>')
            shown = label_for(text, int((b - a - 4) / 6.2))
            if not shown:
                continue
            add(f'<text x="{(a + b) / 2:.1f}" y="{mid + 4:.1f}" text-anchor="middle" '
                f'font-size="11" fill="#222">{escape(shown)}</text>')
    add("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    p = argparse.ArgumentParser(description="Draws an eepio trace with the eepio93 annotations as SVG.")
    p.add_argument("vcd")
    p.add_argument("svg")
    p.add_argument("--title", default="")
    p.add_argument("--from", dest="first", type=int, default=0)
    p.add_argument("--to", dest="last", type=int, default=None)
    p.add_argument("--scale", type=float, default=None)
    p.add_argument("--options", default="")
    a = p.parse_args(argv)
    try:
        with open(a.vcd, encoding="ascii") as f:
            d = vcd2svg.parse(f.read())
        rows = [(label, annotations(a.vcd, a.options, row), colour) for row, label, colour in ROWS]
    except (OSError, ValueError, UnicodeDecodeError, RuntimeError) as e:
        print(f"{a.vcd}: {e}", file=sys.stderr)
        return 2
    last = d.end if a.last is None else min(a.last, d.end)
    if not 0 <= a.first < last:
        print(f"{a.vcd}: no ticks from {a.first} to {last}", file=sys.stderr)
        return 2
    svg = render(d, rows, a.title, a.first, last, a.scale)
    try:
        with open(a.svg, "w", encoding="utf-8") as f:
            f.write(svg)
    except OSError as e:
        print(f"{a.svg}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
