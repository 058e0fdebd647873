#!/usr/bin/env python3
"""Draws the one-bit wires of a Value Change Dump as digital waveforms in SVG.

Usage: vcd2svg.py [options] IN.vcd OUT.svg

  --title TEXT          a heading above the waveforms
  --signals A,B,...     the wires to draw, in this order (default: all, in the
                        order of their $var lines)
  --note FROM:TO:TEXT   a labelled span of time above the waveforms, FROM up
                        to (not including) TO; may be given many times
  --mark NAME:T,T,...   small dots on wire NAME at these times (for example
                        where a bit is sampled)
  --scale PX            pixels per time unit (default: 1000 px for the whole)

Times are in the dump's own units (for an eepio trace: ticks). The last
timestamp of the dump closes the drawing. Only the standard library is used.
"""

import argparse
import sys
from xml.sax.saxutils import escape


class Dump:
    def __init__(self):
        self.timescale = ""
        self.names = []     # in the order of the $var lines
        self.changes = {}   # name -> [(time, value)], value '0' '1' 'x' 'z'
        self.end = 0


def upto_end(words):
    """The words of a declaration, up to its $end."""
    out = []
    for v in words:
        if v == "$end":
            break
        out.append(v)
    return out


def parse(text):
    d = Dump()
    ids = {}
    words = iter(text.split())
    now = None
    for w in words:
        if w == "$var":
            fields = upto_end(words)
            if len(fields) < 4:
                raise ValueError("a $var without type, width, id and name")
            _, width, ident, name = fields[:4]
            if width != "1":
                raise ValueError(f"{name}: only one-bit wires can be drawn")
            ids[ident] = name
            d.names.append(name)
            d.changes[name] = []
        elif w == "$timescale":
            d.timescale = " ".join(upto_end(words))
        elif w in ("$dumpvars", "$dumpon", "$dumpoff", "$dumpall", "$end"):
            continue  # value changes inside these sections are read as usual
        elif w.startswith("$"):
            for v in words:  # a section of no interest here, up to its $end
                if v == "$end":
                    break
        elif w.startswith("#"):
            t = int(w[1:])
            if now is not None and t < now:
                raise ValueError(f"timestamp #{t} goes back in time")
            now = t
        elif w[0] in "01xXzZ":
            if now is None:
                now = 0
            name = ids.get(w[1:])
            if name is None:
                raise ValueError(f"a change of an unknown wire: {w}")
            d.changes[name].append((now, w[0].lower()))
        else:
            raise ValueError(f"cannot draw {w!r}: only scalar changes are understood")
    d.end = now or 0
    return d


def levels(changes, end):
    """The steady spans of one wire: [(from, to, value)], up to end."""
    spans = []
    value, since = "x", 0
    for t, v in changes:
        if t >= end:
            break
        if v == value:
            continue
        if t > since:
            spans.append((since, t, value))
        value, since = v, t
    if end > since:
        spans.append((since, end, value))
    return spans


def render(d, title, signals, notes, marks, scale):
    left, right, top = 70, 20, 40 if title else 14
    row, high = 44, 26
    notespace = 40 if notes else 0
    if scale is None:
        scale = 1000.0 / max(d.end, 1)
    x = lambda t: left + t * scale
    width = int(left + d.end * scale + right)
    waves_top = top + notespace
    axis_y = waves_top + row * len(signals) + 8
    height = axis_y + 40

    out = []
    add = out.append
    add('<?xml version="1.0" encoding="UTF-8"?>')
    add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, Helvetica, Arial, sans-serif" '
        f'font-size="12">')
    add(f'<title>{escape(title or "waveforms")}</title>')
    add(f'<rect width="{width}" height="{height}" fill="#ffffff"/>')
    if title:
        add(f'<text x="{left}" y="24" font-size="15" font-weight="bold">{escape(title)}</text>')

    # A light grid every ten units, a darker one every fifty, numbered.
    step = 10 if d.end <= 600 else 10 ** max(1, len(str(d.end)) - 2)
    for t in range(0, d.end + 1, step):
        major = t % (5 * step) == 0
        add(f'<line x1="{x(t):.1f}" y1="{waves_top - 4}" x2="{x(t):.1f}" y2="{axis_y}" '
            f'stroke="{"#c8c8c8" if major else "#ececec"}" stroke-width="1"/>')
        if major:
            add(f'<text x="{x(t):.1f}" y="{axis_y + 16}" text-anchor="middle" fill="#555" '
                f'font-size="11">{t}</text>')
    unit = d.timescale or "time units"
    add(f'<text x="{left + d.end * scale:.1f}" y="{axis_y + 32}" text-anchor="end" fill="#555" '
        f'font-size="11">time in ticks (timescale {escape(unit)} per tick)</text>')

    # Notes: a bracket over the span and its label.
    for i, (a, b, text) in enumerate(notes):
        y = top + (8 if i % 2 == 0 else 24)
        add(f'<path d="M{x(a) + 1:.1f},{y + 6} v-5 H{x(b) - 1:.1f} v5" fill="none" stroke="#888"/>')
        add(f'<text x="{(x(a) + x(b)) / 2:.1f}" y="{y - 3}" text-anchor="middle" fill="#333" '
            f'font-size="11">{escape(text)}</text>')

    colours = ["#c0392b", "#2471a3", "#1e8449", "#7d3c98", "#a04000", "#117a65"]
    for i, name in enumerate(signals):
        base = waves_top + row * i + high + (row - high) // 2
        hi, lo = base - high, base
        colour = colours[i % len(colours)]
        add(f'<text x="{left - 12}" y="{base - high / 2 + 5:.1f}" text-anchor="end" '
            f'font-weight="bold">{escape(name)}</text>')
        path = []
        prev = None
        for a, b, v in levels(d.changes[name], d.end):
            if v in "01":
                y = hi if v == "1" else lo
                if prev is None:
                    path.append(f"M{x(a):.1f},{y}")
                else:
                    path.append(f"V{y}")
                path.append(f"H{x(b):.1f}")
                prev = y
            else:
                # unknown or high impedance: a band between the levels
                add(f'<rect x="{x(a):.1f}" y="{hi}" width="{(b - a) * scale:.1f}" height="{high}" '
                    f'fill="#dddddd"/>')
                prev = None
        if path:
            add(f'<path d="{" ".join(path)}" fill="none" stroke="{colour}" stroke-width="1.6"/>')
        for t in marks.get(name, []):
            v = value_at(d.changes[name], t)
            y = hi if v == "1" else lo
            add(f'<circle cx="{x(t) + scale / 2:.1f}" cy="{y}" r="2.6" fill="#000"/>')

    add("</svg>")
    return "\n".join(out) + "\n"


def value_at(changes, t):
    v = "x"
    for at, value in changes:
        if at > t:
            break
        v = value
    return v


def main(argv):
    p = argparse.ArgumentParser(description="Draws the one-bit wires of a VCD file as SVG.")
    p.add_argument("vcd")
    p.add_argument("svg")
    p.add_argument("--title", default="")
    p.add_argument("--signals", default="")
    p.add_argument("--note", action="append", default=[])
    p.add_argument("--mark", action="append", default=[])
    p.add_argument("--scale", type=float, default=None)
    a = p.parse_args(argv)

    try:
        with open(a.vcd, encoding="ascii") as f:
            d = parse(f.read())
    except (OSError, ValueError, UnicodeDecodeError) as e:
        print(f"{a.vcd}: {e}", file=sys.stderr)
        return 2
    signals = a.signals.split(",") if a.signals else d.names
    for s in signals:
        if s not in d.changes:
            print(f"{a.vcd}: no wire named {s}", file=sys.stderr)
            return 2
    notes = []
    for n in a.note:
        start, stop, text = n.split(":", 2)
        notes.append((int(start), int(stop), text))
    marks = {}
    for m in a.mark:
        name, times = m.split(":", 1)
        marks[name] = [int(t) for t in times.split(",") if t]

    svg = render(d, a.title, signals, notes, marks, a.scale)
    try:
        with open(a.svg, "w", encoding="utf-8") as f:
            f.write(svg)
    except OSError as e:
        print(f"{a.svg}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
