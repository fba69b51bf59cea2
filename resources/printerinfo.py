#!/usr/bin/env python3
"""Writes the model bundles' printerInfo.xml and the PPD page sizes.

The paper tables below are the one source of the shipped models' papers:

  resources/<model>/Resources/printerInfo.xml   the model's printer information,
                                                 with one 61-byte record per paper
  ppd/media-<model>.defs                         the matching PPD page sizes

Usage:
  resources/printerinfo.py           rewrite both files of every model
  resources/printerinfo.py --check   exit 1 when a committed file differs
"""

import math
import plistlib
import struct
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent

CONTINUOUS = 10  # media type of a continuous roll (RV)
DIE_CUT = 11  # media type of die-cut labels of a fixed length (RV)
TAPE = 1  # media type of laminated tape (LX)


def paper(name, text, width_mm, length_mm, media_type, print_width, image_offset,
          media_width_mm, media_length_mm=0, pieces=1, feed_margin=0,
          die_cut=False, lengths_mm=()):
    """One paper of a model.

    width_mm, length_mm: the PPD page size of the paper (length: the default
      tape length of a continuous paper, the label length of a die-cut one).
    print_width: image dots across the head that are printed (all pieces).
    image_offset: dot at which the image starts in the output raster line.
    lengths_mm: further tape lengths offered as page sizes "C_<name>_<n>mm".

    Names: a die-cut label is named by its size as CUPS names sizes
    ("62x29mm"; cupstestppd would have 62 x 29 as "29x62mmRotated", a 29 mm
    page turned, which is not how the label runs under the head). A tape or
    roll is named by its width alone, since its length is the job's, and its
    further lengths follow the pattern by which the filter ties a page size
    to its paper; cupstestppd's "WxHmm" names would lose both.
    """
    return dict(name=name, text=text, width_mm=width_mm, length_mm=length_mm,
                media_type=media_type, print_width=print_width,
                image_offset=image_offset, media_width_mm=media_width_mm,
                media_length_mm=media_length_mm, pieces=pieces,
                feed_margin=feed_margin, die_cut=die_cut, lengths_mm=lengths_mm)


TAPE_LENGTHS = (30, 50, 150, 200)

MODELS = {
    # Tape printer: 180 dpi, a head of 128 dots (16 bytes per raster line),
    # laminated tapes 6 to 24 mm wide, any length.
    "LX-50": dict(
        ppd="lx-50",
        resolution=180,
        line_bytes=16,
        papers=[
            paper("6mm", "6 mm tape", 6, 100, TAPE, 32, 48, 6, lengths_mm=TAPE_LENGTHS),
            paper("9mm", "9 mm tape", 9, 100, TAPE, 50, 39, 9, lengths_mm=TAPE_LENGTHS),
            paper("12mm", "12 mm tape", 12, 100, TAPE, 70, 29, 12, lengths_mm=TAPE_LENGTHS),
            paper("18mm", "18 mm tape", 18, 100, TAPE, 112, 8, 18, lengths_mm=TAPE_LENGTHS),
            paper("24mm", "24 mm tape", 24, 100, TAPE, 128, 0, 24, lengths_mm=TAPE_LENGTHS),
        ],
        info={
            "MirrorPrintingMethod": 1,  # the filter mirrors the image itself
            "PrinterStatusType": 2,
            "PrinterTapeType": 2,
            "StatusErr1Mask": 0x07,
            "StatusErr2Mask": 0x03,
            "CoolingSupported": False,
            "DefaultDataTransfer": 1,
            "BufferFullPrinting": True,
            "PrintBufferSize": 4096,
            "PageEndWaitTimeOut": 180000,
            "ConnectionTimeOut": 300000,
            "TimeOutAction": 0,
            "RasterDataByte": 16,
            "NullDataSize": 100,
            "ModeMask": 0x40,  # auto cut; the printer never mirrors
            "ExtModeMask": 0x5D,  # draft, half cut, cut at end, special tape, fine
            "PinCount": 128,
            "CommandList": [
                "cmdInvalid", "cmdPrint", "cmdPrintFeeding", "cmdInitialize",
                "cmdStatusRequest", "cmdMode", "cmdCutLabel", "cmdSetMargin",
                "cmdExtMode", "cmdPrintInfoLX", "cmdRasterMonochrome",
                "cmdChangeMode", "cmdCompressionMode", "cmdZeroRaster",
            ],
        },
        gamma=dict(FQ_LUT=2.2, Quality_LUT=1.6, Standard_LUT=1.3),
    ),
    # Label-roll printer: 300 dpi, a head of 720 dots (90 bytes per raster
    # line), a 62 mm continuous roll and die-cut labels; a 124 mm banner is
    # printed as two 62 mm strips.
    "RV-316K": dict(
        ppd="rv-316k",
        resolution=300,
        line_bytes=90,
        papers=[
            # The roll's own page is 90 mm long: at 100 mm it would have the
            # dimensions of the 62 x 100 mm labels, and CUPS, which names
            # sizes for IPP clients by their dimensions, would offer one
            # name for both.
            paper("62mm", "62 mm roll", 62, 90, CONTINUOUS, 696, 12, 62,
                  lengths_mm=(50, 150, 200, 300)),
            paper("62x29mm", "62 x 29 mm labels", 62, 29, DIE_CUT, 696, 12, 62, 29,
                  feed_margin=12, die_cut=True),
            paper("62x100mm", "62 x 100 mm labels", 62, 100, DIE_CUT, 696, 12, 62, 100,
                  feed_margin=12, die_cut=True),
            paper("124mm", "124 mm banner in two 62 mm strips", 124, 100, CONTINUOUS,
                  1392, 12, 62, pieces=2, lengths_mm=(200, 300)),
        ],
        info={
            "MirrorPrintingMethod": 0,  # the printer mirrors (mode command)
            "PrinterStatusType": 1,
            "PrinterTapeType": 1,
            "StatusErr1Mask": 0x3F,
            "StatusErr2Mask": 0x17,
            "CoolingSupported": True,
            "DefaultDataTransfer": 1,
            "BufferFullPrinting": False,
            "PrintBufferSize": 65536,
            "PageEndWaitTimeOut": 300000,
            "ConnectionTimeOut": 600000,
            "TimeOutAction": 2,
            "RasterDataByte": 90,
            "NullDataSize": 200,
            "ModeMask": 0xC0,  # auto cut, mirror
            "ExtModeMask": 0x49,  # narrow margin, cut at end, 600 dpi
            "PinCount": 720,
            "CommandList": [
                "cmdInvalid", "cmdPrint", "cmdPrintFeeding", "cmdInitialize",
                "cmdStatusRequest", "cmdMode", "cmdCutLabel", "cmdSetMargin",
                "cmdExtMode", "cmdPrintInfoRV", "cmdPrintMode", "cmdRasterDCL",
                "cmdChangeMode", "cmdCompressionMode", "cmdZeroRaster",
            ],
        },
        gamma=dict(FQ_LUT=2.0, Quality_LUT=1.5, Standard_LUT=1.2),
    ),
}


def f32(value):
    """value rounded to single precision, as the filter computes page sizes."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def points(mm):
    """A width in millimetres as PPD points, to two decimals."""
    return round(mm * 72 / 25.4, 2)


def length_points(mm):
    """A page length in millimetres as whole PPD points, not longer than the
    medium: CUPS's PDF rasterizer makes a page of whole points (it drops the
    fraction), and a drawing on a longer page would move up by the fraction."""
    return float(math.floor(mm * 72 / 25.4))


def dots(pt, resolution):
    """Whole dots of a PPD length, truncated as the filter truncates them."""
    return int(f32(f32(resolution * f32(pt)) / 72))


def record(model, p):
    """The 61-byte little-endian paper record of one paper."""
    res = model["resolution"]
    paper_width = dots(points(p["width_mm"]), res)
    paper_length = dots(length_points(p["length_mm"]), res) if p["die_cut"] else 0
    label_lines = paper_length
    strip = p["print_width"] // p["pieces"]
    assert model["line_bytes"] * 8 >= p["image_offset"] + strip, p["name"]
    assert paper_width >= p["print_width"], p["name"]
    name = p["name"].encode("ascii")
    assert len(name) < 32
    data = struct.pack(
        "<32sBHHHHH8sHHBB2sH",
        name, p["media_type"], paper_width, paper_length, p["print_width"],
        label_lines, p["pieces"], bytes(8), p["image_offset"], model["line_bytes"],
        p["media_width_mm"], p["media_length_mm"], bytes(2), p["feed_margin"])
    assert len(data) == 61
    return data


def tone_table(gamma):
    """A lightness curve (0 dark, 255 light) that lightens the mid-tones."""
    return bytes(round(255 * (i / 255) ** (1 / gamma)) for i in range(256))


def printer_info(model):
    info = dict(model["info"])
    info["Papers"] = [record(model, p) for p in model["papers"]]
    for key, gamma in model["gamma"].items():
        info[key] = tone_table(gamma)
    return plistlib.dumps(info, fmt=plistlib.FMT_XML, sort_keys=True)


def media_line(model, name, text, width_mm, length_mm, p, default):
    """One ppdc CustomMedia line with its imageable area.

    The imageable area is what the filter prints of the page: across, the
    paper record's printed dots, centred on the page (the dots beyond them
    are the sides); along, every line from end to end, since the filter sends
    the page's lines from the first (a die-cut label's lines fill the label).
    CUPS renders only the imageable area, so a wider one would move the
    drawing.
    """
    res = model["resolution"]
    width_pt, length_pt = points(width_mm), length_points(length_mm)
    side = round((dots(width_pt, res) - p["print_width"]) / 2 * 72 / res, 2)
    end = 0
    code = f"<</PageSize[{width_pt:g} {length_pt:g}]/ImagingBBox null>>setpagedevice"
    return (f'{"*" if default else ""}CustomMedia "{name}/{text}" '
            f"{width_pt:g} {length_pt:g} {side:g} {end:g} {side:g} {end:g} "
            f'"{code}" "{code}"\n')


def media_defs(model_name, model, default_paper):
    out = [f"// Page sizes of the {model_name}: written by resources/printerinfo.py\n"]
    for p in model["papers"]:
        out.append(media_line(model, p["name"], p["text"], p["width_mm"], p["length_mm"], p,
                              p["name"] == default_paper))
        for length in p["lengths_mm"]:
            out.append(media_line(model, f'C_{p["name"]}_{length}mm',
                                  f'{p["text"]}, {length} mm', p["width_mm"], length, p,
                                  False))
    return "".join(out).encode("ascii")


# The page size a PPD offers first, named as the filter's fallback media.
DEFAULT_PAPER = {"LX-50": "18mm", "RV-316K": "62mm"}


def outputs():
    for name, model in MODELS.items():
        yield TOP / "resources" / name / "Resources" / "printerInfo.xml", printer_info(model)
        yield (TOP / "ppd" / f'media-{model["ppd"]}.defs',
               media_defs(name, model, DEFAULT_PAPER[name]))


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print(__doc__, file=sys.stderr)
        return 2
    stale = []
    for path, data in outputs():
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(path)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    for path in stale:
        print(f"{path.relative_to(TOP)} differs from resources/printerinfo.py; "
              "run resources/printerinfo.py", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
