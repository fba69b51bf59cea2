#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Usage: fuzz/make_seeds.py BUILD_DIR

The seeds come from the project's own tools in BUILD_DIR (rasterwrite, the
model bundles with the filter, vlprinter-emu) and from the shipped resources.
Each file name says what the seed is; the input layout of each target is
described at the top of its source file. Reproducers of findings are not
made here: they are kept as they were found.
"""
import pathlib
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile

top = pathlib.Path(__file__).resolve().parent.parent
corpus = top / "fuzz" / "corpus"


def write(target, name, data):
    path = corpus / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kwargs).stdout


def main(build):
    bin_dir = build / "bin"
    work = pathlib.Path(tempfile.mkdtemp(prefix="vlseeds-"))

    def raster(*args):
        return run([bin_dir / "rasterwrite", *args])

    # job_loop: set-up byte (model | title), image options, page options.
    made_up = raster("-r", "72", "--pixels", "16,20", "-p", "checker", "--cell", "3")
    seeds = {
        "made-up-rv-compressed": (2, 0, 0, made_up),
        "made-up-rv-streamed-two-pieces": (2, 1, 2, raster("-r", "72", "--pixels", "32,20", "-p", "gradient")),
        "made-up-rv-labels-uncollated-copies": (
            2, 1, 1, raster("-r", "72", "--pixels", "16,10", "-p", "text", "--copies", "3", "-n", "2")),
        "made-up-rv-collated-copies-mirror": (
            2, 2, 0, raster("-r", "72", "--pixels", "16,20", "-p", "random", "--copies", "2", "--collate", "-n", "2")),
        "made-up-rv-double-resolution-title-length": (
            6, 4, 6, raster("-r", "72x144", "--pixels", "16,40", "-p", "bands")),
        "made-up-lx-dcl-streamed": (3, 1, 5, raster("-r", "72", "--pixels", "16,30", "-p", "stripes")),
        "made-up-lx-dcl-compressed-blank-removal": (
            3, 6, 0, raster("-r", "72", "--pixels", "16,30", "-p", "black", "--next", "-p", "blank")),
        "made-up-rv-three-sizes": (
            2, 0, 0, raster("-r", "72", "--pixels", "16,20", "--next", "--pixels", "32,20", "--next",
                            "--pixels", "99,20", "-p", "gray", "--level", "200")),
        "made-up-rv-pwg-compressed-stream": (2, 3, 0, raster("-z", "-r", "72", "--pixels", "16,20", "-n", "3")),
        "rv-316k-text-compressed": (0, 0, 0, raster("-z", "--pixels", "720,60", "-p", "text")),
        "rv-316k-die-cut-labels": (
            0, 1, 3, raster("-z", "--pixels", "720,342", "--page-size-name", "62x29", "-p", "checker")),
        "rv-316k-two-strips-fine": (0, 2, 4, raster("-z", "-r", "300x600", "--pixels", "1440,60", "-p", "gradient")),
        "lx-50-tape-streamed": (1, 1, 7, raster("-z", "-r", "180", "--pixels", "128,80", "-p", "text")),
        "lx-50-tape-quality": (1, 5, 0, raster("-z", "-r", "180x360", "--pixels", "112,80", "-p", "checker")),
        "no-options": (2, 7, 0, made_up),
        "lying-height-hundred-thousand-lines": (
            2, 0, 0, raster("-r", "72", "--pixels", "16,20", "--raw-height", "100000", "--data-bytes", "64")),
        "lying-width-beyond-limit": (2, 1, 0, raster("-r", "72", "--raw-width", "20000", "--data-bytes", "64")),
        "lying-bytes-per-line": (2, 0, 0, raster("-r", "72", "--raw-bytes-per-line", "7", "--data-bytes", "50")),
        "lying-sixteen-bit-second-page": (
            2, 0, 0, made_up + raster("-r", "72", "--raw-bits-per-color", "16", "--data-bytes", "40")[4:]),
        "truncated-in-pixels": (2, 1, 0, made_up[: len(made_up) - 100]),
        "truncated-in-header": (2, 0, 0, made_up[:900]),
        "rgb-page": (2, 0, 0, raster("-r", "72", "--pixels", "16,8", "--color-space", "1")),
        "empty-raster": (2, 0, 0, b""),
        # 9999 copies outrun the harness's output budget: the job is canceled
        # while it sends copies, and must still remove its spool files.
        "canceled-during-uncollated-copies": (
            0, 0, 0, raster("-z", "--pixels", "720,60", "-p", "text", "--copies", "9999")),
    }
    for name, (setup, image, page, data) in seeds.items():
        write("job_loop", name, bytes([setup, image, page]) + data)

    # job_options: set-up byte, title, options, ticket.
    def options_seed(name, setup, title, options, ticket=b""):
        write("job_options", name, bytes([setup]) + title + b"\0" + options + b"\0" + ticket)

    ticket_keyword = plistlib.dumps({"LxPaperName2": "L16"}, fmt=plistlib.FMT_XML)
    ticket_texts = plistlib.dumps({"LxPaperName": ["nope", "W32"]}, fmt=plistlib.FMT_BINARY)
    options_seed("made-up-plain", 0x12, b"fuzz", b"VlCompress=ON media=T16")
    options_seed("made-up-title-tape-length", 0x12, b"LabelixPrint abcd000120",
                 b"VlTapeLength=40 VlMargin=3 Resolution=72x144dpi")
    options_seed("made-up-editor-ticket-keyword", 0x1E, b"label", b"VlCompress=OFF", ticket_keyword)
    options_seed("made-up-editor-ticket-texts-binary", 0x1E, b"label", b"", ticket_texts)
    options_seed("rv-316k-limits", 0x10, b"t",
                 b"media=62x29 VlResolution=VlQuality300x600dpi VlBrightness=9 VlContrast=-9 VlCutLabel=150")
    options_seed("lx-50-choices", 0x11, b"t",
                 b"Resolution=180x360dpi VlMirror=ON VlHalfCut=ON VlCutAtEnd=OFF VlPriority=VlQuality "
                 b"VlHalftonePattern=VlDither VlAutoTapeCut=ON VlChainPrint=ON VlSpecialTape=ON")
    options_seed("quoting", 0x02, b"a \"quoted\" title",
                 b"media='custom_62x29mm_62x29mm' orientation-requested=5 {a=b} c=\"d e\" f\\ g=h")
    options_seed("numbers-at-the-edges", 0x13, b"LabelixPrint 123",
                 b"VlTapeLength=1e30 VlMargin=-7 VlBrightness=99999999999 VlContrast=-2147483648 "
                 b"Resolution=300x0600DPI VlCutLabel=0")

    # printer_info: set-up byte, printerInfo.xml.
    def paper(name, media_type, width, length, print_width, label_lines, pieces, offset, line_bytes,
              width_mm, length_mm):
        return (name.encode().ljust(32, b"\0") + struct.pack("<BHHHHH", media_type, width, length,
                print_width, label_lines, pieces) + bytes(8) +
                struct.pack("<HHBB", offset, line_bytes, width_mm, length_mm) + bytes(2) +
                struct.pack("<H", 0))

    made_up_info = {
        "CommandList": ["cmdInvalid", "cmdPrint", "cmdPrintFeeding", "cmdInitialize", "cmdMode",
                        "cmdCutLabel", "cmdSetMargin", "cmdExtMode", "cmdPrintInfoRV",
                        "cmdRasterMonochrome", "cmdZeroRaster", "cmdChangeMode", "cmdCompressionMode"],
        "Papers": [paper("T16", 10, 16, 0, 16, 0, 1, 8, 4, 6, 0),
                   paper("L16", 11, 16, 10, 16, 10, 1, 8, 4, 6, 4),
                   paper("W32", 10, 32, 0, 32, 0, 2, 8, 4, 12, 0)],
        "NullDataSize": 4, "ModeMask": 0xC0, "MirrorPrintingMethod": 1, "PrinterStatusType": 1,
        "PrinterTapeType": 1, "RasterDataByte": 4, "Standard_LUT": bytes(range(256)),
    }
    write("printer_info", "made-up-xml", b"\x04" + plistlib.dumps(made_up_info, fmt=plistlib.FMT_XML))
    lx_info = dict(made_up_info, CommandList=made_up_info["CommandList"][:8] +
                   ["cmdPrintInfoLX", "cmdRasterDCL", "cmdPrintMode", "cmdSetBps"], PinCount=32)
    write("printer_info", "made-up-dcl-binary", b"\x0a" + plistlib.dumps(lx_info, fmt=plistlib.FMT_BINARY))
    for model, setups in (("RV-316K", (0x00, 0x0d)), ("LX-50", (0x04, 0x12))):
        text = (top / "resources" / model / "Resources" / "printerInfo.xml").read_bytes()
        write("printer_info", f"{model.lower()}-shipped", bytes([setups[0]]) + text)
        binary = plistlib.dumps(plistlib.loads(text), fmt=plistlib.FMT_BINARY)
        write("printer_info", f"{model.lower()}-shipped-binary", bytes([setups[1]]) + binary)

    # Emulator runs: their replies seed status_replies, their streams
    # vldecode_stream.
    ppd = build / "ppd"
    bundles = build / "bundles"

    def emulate(name, model, carrier, options, faults, pages=2):
        width, dpi = ("720", "300") if model == "RV-316K" else ("128", "180")
        raster_file = work / f"{name}.ras"
        raster_file.write_bytes(raster("-z", "-r", dpi, "--pixels", f"{width},40", "-p", "text", "-n", str(pages)))
        log = work / f"{name}.log"
        stream = work / f"{name}.prn"
        args = [bin_dir / "vlprinter-emu", "--filter", bundles / model / "rastertovelmora",
                "--ppd", ppd / f"velmora-{model.lower()}.ppd", "--raster", raster_file,
                "--options", options, "--carrier", carrier, "--print-time", "100", "--log", log,
                "--stream", stream, "--tmpdir", work, "--report", work / f"{name}.report"]
        for fault in faults:
            args += ["--fault", fault]
        subprocess.run([str(a) for a in args], check=False, capture_output=True)
        return log, stream.read_bytes()
    runs = {
        "rv-316k-plain": ("RV-316K", "cups", "media=62mm VlCompress=ON", []),
        "rv-316k-cover-open": ("RV-316K", "cups", "media=62mm VlCompress=OFF",
                               ["error cover-open at page 1 printing for 1.5"]),
        "rv-316k-wrong-media": ("RV-316K", "cups", "media=62mm", ["media 11 62 29 at first-request for 2"]),
        "rv-316k-noise": ("RV-316K", "cups", "media=62mm VlCompress=ON", ["garbage 2 at page 1 printing",
                                                                         "short 1 at page 2 printing"]),
        "lx-50-cooling-fifo": ("LX-50", "fifo", "media=12mm VlCompress=ON", ["cooling at page 1 printing for 4"]),
        "lx-50-busy-fifo": ("LX-50", "fifo", "media=18mm VlCompress=OFF", ["error busy at first-request for 2"]),
    }
    reply = re.compile(r"^\s*[\d.]+ (?!filter)(.+?): ([0-9A-F]{32}(?:[0-9A-F]{32})?)$")
    for name, (model, carrier, options, faults) in runs.items():
        log, stream = emulate(name, model, carrier, options, faults)
        reads = b""
        for line in log.read_text().splitlines():
            m = reply.match(line)
            if m:
                data = bytes.fromhex(m.group(2))
                reads += (b"\x00" + data) if len(data) == 32 else bytes([0x80 | len(data)]) + data
        # Dialect 1 with the RV codes, dialect 2 with the LX codes; roll or
        # tape paper; short time-outs.
        setup = (0 if model == "RV-316K" else 1) | ((0 if model == "RV-316K" else 2) << 2)
        write("status_replies", name, bytes([setup, 0x05]) + reads)
        if name == "rv-316k-plain":
            # The same replies as a pipe delivers them: the first cut short
            # and the next joined to the fragment, then each one split in two
            # reads (bit 6: joins the read before).
            pieces = [reads[i:i + 33] for i in range(0, len(reads), 33)]
            cut = bytes([0x80 | 16]) + pieces[0][1:17] + b"\x40" + pieces[0][1:]
            for piece in pieces[1:]:
                cut += bytes([0x80 | 16]) + piece[1:17] + bytes([0x80 | 16]) + piece[17:]
            write("status_replies", "rv-316k-cut-and-joined", bytes([setup, 0x05]) + cut)
        write("vldecode_stream", name, bytes([0x00 if model == "RV-316K" else 0x02, 7]) + stream)

    # Streams of one-way jobs straight from the filter, and broken ones.
    for name, model, options, pixels, dpi in (
            ("rv-316k-one-way-streamed-two-strips", "RV-316K", "media=124mm VlCompress=OFF", "1440,30", "300"),
            ("lx-50-one-way-compressed", "LX-50", "media=24mm VlCompress=ON", "160,60", "180")):
        raster_file = work / f"{name}.ras"
        raster_file.write_bytes(raster("-z", "-r", dpi, "--pixels", pixels, "-p", "checker"))
        out = run([bundles / model / "rastertovelmora", "1", "seed", "t", "1", options, raster_file],
                  env={"PPD": str(ppd / f"velmora-{model.lower()}.ppd"), "TMPDIR": str(work)})
        write("vldecode_stream", name, bytes([0x00, 3]) + out)

    # More of the filter's streams, each read with its model's head and line
    # length checked (set-up bits 1-2 and 3-4): both models' page starts,
    # compression on and off, DCL and monochrome lines, blank lines, pieces,
    # copies. Made-up bundles swap the command list of a shipped model: no
    # compression command (PackBits from the start), the other raster form.
    rv, lx = 0x06 | 0x18, 0x02 | 0x10

    def bundle(model, name, drop, add):
        where = work / name
        (where / "Resources").mkdir(parents=True, exist_ok=True)
        shutil.copy(bundles / model / "rastertovelmora", where / "rastertovelmora")
        info = plistlib.loads((top / "resources" / model / "Resources" / "printerInfo.xml").read_bytes())
        info["CommandList"] = [c for c in info["CommandList"] if c not in drop] + add
        (where / "Resources" / "printerInfo.xml").write_bytes(plistlib.dumps(info, fmt=plistlib.FMT_XML))
        return where / "rastertovelmora"

    rv_no_compression = bundle("RV-316K", "rv-no-compression", ["cmdCompressionMode"], [])
    lx_no_compression = bundle("LX-50", "lx-no-compression", ["cmdCompressionMode"], [])
    filter_runs = (
        ("rv-316k-compressed-copies-half-cut", "RV-316K", None, rv, "2",
         "media=62mm VlCompress=ON VlCutLabel=2 VlHalfCut=ON", ("--pixels", "720,30", "-p", "checker", "-n", "2")),
        ("rv-316k-fine-quality-split-dots", "RV-316K", None, 0x06, "1",
         "media=62mm Resolution=300x600dpi VlPriority=VlQuality VlCompress=OFF VlCutAtEnd=ON",
         ("-r", "300x600", "--pixels", "720,80", "-p", "random")),
        ("rv-316k-blank-lines-mirror-chain", "RV-316K", None, rv, "1",
         "media=62mm VlCompress=ON VlMirror=ON VlChainPrint=ON VlAutoTapeCut=OFF",
         ("--pixels", "720,30", "-p", "bands", "--next", "-p", "blank")),
        ("rv-316k-two-strips-compressed-dither", "RV-316K", None, 0x06, "1",
         "media=124mm VlCompress=ON VlHalftonePattern=VlDither",
         ("--pixels", "1440,24", "-p", "gradient")),
        ("lx-50-monochrome-uncompressed-length-margin", "LX-50", None, lx, "1",
         "media=12mm VlCompress=OFF VlTapeLength=40 VlMargin=2 VlCutLabel=3 VlAutoTapeCut=ON",
         ("-r", "180", "--pixels", "128,60", "-p", "stripes", "-n", "2")),
        ("lx-50-half-cut-uncut-tape-blank-page", "LX-50", None, lx, "1",
         "media=18mm VlCompress=ON VlHalfCut=ON VlSpecialTape=ON VlMirror=ON VlRemoveBlkSpace=ON",
         ("-r", "180", "--pixels", "128,40", "-p", "text", "--next", "-p", "blank", "--next", "-p", "black")),
        ("made-up-rv-packbits-from-start", "RV-316K", rv_no_compression, rv | 1, "1",
         "media=62mm VlCompress=ON", ("--pixels", "720,40", "-p", "checker")),
        ("made-up-lx-packbits-from-start", "LX-50", lx_no_compression, lx | 1, "1",
         "media=12mm VlCompress=ON", ("-r", "180", "--pixels", "128,40", "-p", "text")),
    )
    for name, model, filter_path, setup, copies, options, pixels in filter_runs:
        raster_file = work / f"{name}.ras"
        raster_file.write_bytes(raster("-z", *pixels))
        out = run([filter_path or bundles / model / "rastertovelmora", "1", "seed", "t", copies, options,
                   raster_file], env={"PPD": str(ppd / f"velmora-{model.lower()}.ppd"), "TMPDIR": str(work)})
        write("vldecode_stream", name, bytes([setup, 11]) + out)

    # A job canceled while its second page is sent (its cancel sequence), and
    # one with the back-channel announcement that is canceled while printing.
    _, stream = emulate("rv-316k-canceled", "RV-316K", "cups", "media=62mm VlCompress=ON",
                        ["sigterm at page 2 receiving"])
    write("vldecode_stream", "rv-316k-canceled-while-sending", bytes([rv, 5]) + stream)
    _, stream = emulate("lx-50-canceled", "LX-50", "fifo", "media=12mm VlCompress=OFF",
                        ["sigterm at page 1 printing"])
    write("vldecode_stream", "lx-50-fifo-canceled-while-printing", bytes([lx, 9]) + stream)

    # Every command the parser knows, by hand: the announcement, a page with
    # every page-start command and every raster form, a monochrome page, a
    # page given up by initialize, status requests between pages.
    path = b"/run/velmora/status-1"
    every = (struct.pack("<II", 32, len(path)) + path + b"\x00" * 16 + b"\x1b@" + b"\x1biS" +
             b"\x1bia\x01" + b"\x1biz\x8e\x0a\x3e\x1d\x04\x00\x00\x00\x00\x00" + b"\x1biM\x40" +
             b"\x1biA\x01" + b"\x1biK\x08" + b"\x1bid\x0e\x00" + b"\x1biJ\x00" + b"\x1biB\x40\x02" +
             b"M\x02" + b"g\x00\x03\x01\xaa\xbb" + b"g\xff\x00" + b"Z" + b"G\x02\x00\xff\x55" + b"\x1a" +
             b"\x1biS" + b"\x1bic\x86\x0a\x0c\x00\x01" + b"M\x00" + b"G\x02\x00\x0f\xf0" + b"Z" + b"\x0c" +
             b"\x1biz\x86\x0a\x3e\x00\x02\x00\x00\x00\x01\x00" + b"g\x00\x02\x12\x34" + b"\x00" * 64 +
             b"\x1b@")
    write("vldecode_stream", "every-command-by-hand", b"\x00\x0d" + every)
    write("vldecode_stream", "cut-inside-a-raster-line",
          b"\x00\x01" + b"\x00" * 8 + b"\x1b@" + b"\x1biz\x86\x0a\x3e\x00\x02\x00\x00\x00\x00\x00" +
          b"G\x04\x00\xff\x00")
    write("vldecode_stream", "packbits-past-the-line",
          b"\x19\x02" + b"\x1b@M\x02" + b"G\x03\x00\xf0\x01\x00\x0c")

    # Blank-only pages around a page with lines take its line length. At the
    # stream's start, only a whole stream knows that length (the page after
    # tells it), and refuses a page that it makes larger than 256 MiB of dots:
    # 4097 blank lines before a line of 65535 bytes (PackBits runs).
    write("vldecode_stream", "blank-pages-around-a-page-with-lines",
          b"\x00\x05\x1b@" + b"Z" * 3 + b"\x0c" + b"G\x02\x00\x81\x7e" + b"Z\x1a" + b"g\xff\x00" * 2 + b"\x1a")
    widest = b"\x81\x00" * 511 + b"\x82\x00"
    write("vldecode_stream", "blank-page-past-the-page-limit-at-the-next-line-length",
          b"\x00\x00\x1b@" + b"Z" * 4097 + b"\x0cM\x02G" + struct.pack("<H", len(widest)) + widest + b"\x0c")

    # row_codec: set-up byte, pins / 4, row.
    rows = {
        "blank-90": (0x07, 720, bytes(90)),
        "black-90-dcl-compressed": (0x0B, 128, b"\xff" * 90),
        "sparse-dcl-head-720": (0x0A, 720, bytes(40) + b"\x01" + bytes(49)),
        "literal-253-dcl-compressed": (0x0B, 128, bytes((i * 37) & 255 for i in range(253))),
        "runs-monochrome-compressed": (0x01, 0, b"\x00" * 130 + b"\xaa" * 3 + bytes(range(20))),
        "known-blank-dcl": (0x12, 128, b"\x0f" * 16),
        "long-monochrome": (0x05, 0, bytes((i * 7) & 255 for i in range(1000))),
    }
    for name, (setup, pins, row) in rows.items():
        write("row_codec", name, bytes([setup, pins // 4]) + row)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(pathlib.Path(sys.argv[1]).resolve())
