#!/usr/bin/env python3
"""Writes the Printer Application's model table (a C++ header) from the
model data the bundles and PPDs are made from: the papers of
resources/printerinfo.py and the options, resolutions and status codes of
ppd/velmora.drv.

Usage: app/models.py OUTPUT.h
"""

import re
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "resources"))
import printerinfo  # noqa: E402


def drv_blocks(text):
    """The shared part of velmora.drv and each model's { } block."""
    shared, blocks, depth, current = [], [], 0, []
    for line in text.splitlines():
        code = line.split("//")[0].strip()
        if code == "{":
            depth, current = 1, []
            continue
        if code == "}" and depth:
            depth = 0
            blocks.append(current)
            continue
        (current if depth else shared).append(code)
    return shared, blocks


def options(lines):
    """Options of a part: name -> (default choice, [choices]); and attributes."""
    opts, attrs, name = {}, {}, None
    for code in lines:
        m = re.match(r'Option "(\w+)/', code)
        if m:
            name = m.group(1)
            opts[name] = [None, []]
            continue
        m = re.match(r'(\*?)Choice "([^/"]+)/', code)
        if m and name:
            opts[name][1].append(m.group(2))
            if m.group(1):
                opts[name][0] = m.group(2)
            continue
        m = re.match(r'Attribute (\w+) "" "([^"]*)"', code)
        if m:
            attrs[m.group(1)] = m.group(2)
        if not code.startswith(("Choice", "*Choice")):
            name = None if code.startswith(("Group", "Attribute", "UIConstraints")) else name
    return opts, attrs


def cstr(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    shared, blocks = drv_blocks((TOP / "ppd" / "velmora.drv").read_text())
    shared_opts, shared_attrs = options(shared)
    out = ["// Written by app/models.py from resources/printerinfo.py and ppd/velmora.drv.\n",
           "#pragma once\n\n#include \"model_data.h\"\n\nnamespace vlapp {\n\n"]
    entries = []
    for block in blocks:
        model = next(re.match(r'ModelName "([^"]+)"', c).group(1) for c in block
                     if c.startswith("ModelName"))
        data = printerinfo.MODELS[model]
        opts, attrs = options(block)
        all_opts = {**shared_opts, **opts}
        all_attrs = {**shared_attrs, **attrs}
        series = all_attrs["VlStatusCodeSeries"]
        code = all_attrs["VlStatusCodeModel"]
        key = model.lower()
        res = []
        for c in block:
            m = re.match(r'(\*?)Resolution - 8 0 0 0 "(\d+)x(\d+)dpi/', c)
            if m:
                res.append((int(m.group(2)), int(m.group(3)), bool(m.group(1))))
        # Lowest to highest, so that draft and high print quality pick the ends.
        res.sort(key=lambda r: r[0] * r[1])
        out.append(f"inline constexpr Resolution k{key.replace('-', '')}Resolutions[] = {{\n")
        out += [f"    {{{x}, {y}, {'true' if d else 'false'}}},\n" for x, y, d in res]
        out.append("};\n")
        out.append(f"inline constexpr Paper k{key.replace('-', '')}Papers[] = {{\n")
        default = printerinfo.DEFAULT_PAPER[model]
        for p in data["papers"]:
            sizes = [(p["name"], p["text"], p["length_mm"])]
            sizes += [(f'C_{p["name"]}_{n}mm', f'{p["text"]}, {n} mm', n) for n in p["lengths_mm"]]
            for name, text, length in sizes:
                out.append(f'    {{{cstr(name)}, {cstr(text)}, {printerinfo.points(p["width_mm"])!r}, '
                           f'{printerinfo.length_points(length)!r}, '
                           f'{"true" if p["die_cut"] else "false"}, '
                           f'{"true" if name == default else "false"}, '
                           f'{p["media_type"]}, {p["media_width_mm"]}, {p["media_length_mm"]}}},\n')
        out.append("};\n")
        out.append(f"inline constexpr PpdOption k{key.replace('-', '')}Options[] = {{\n")
        for name, (dflt, choices) in all_opts.items():
            lo = all_attrs.get(f"VlMin{name[2:]}", "")
            hi = all_attrs.get(f"VlMax{name[2:]}", "")
            out.append(f"    {{{cstr(name)}, {cstr(dflt or '')}, {cstr(' '.join(choices))}, "
                       f"{cstr(lo)}, {cstr(hi)}}},\n")
        out.append("};\n\n")
        entries.append(
            f"    {{{cstr(model)}, {cstr('velmora_' + key.replace('-', '_'))}, "
            f"{cstr('velmora-' + key + '.ppd')}, "
            f"{cstr(f'MFG:Velmora;MDL:{model};CMD:VLRASTER;')}, "
            f"{cstr(series)}, {cstr(code)}, "
            f"k{key.replace('-', '')}Resolutions, k{key.replace('-', '')}Papers, "
            f"k{key.replace('-', '')}Options}},\n")
    out.append("inline constexpr Model kModels[] = {\n")
    out += entries
    out.append("};\n\n}  // namespace vlapp\n")
    Path(argv[1]).write_text("".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
