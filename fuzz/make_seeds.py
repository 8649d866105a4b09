#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is small and stands for one kind of input the code meets: a
well-formed one, and the edge cases its reader has to refuse or survive.
Run it again after changing a seed here; inputs that found a fault are added
to the corpus by hand under a name that says what they are, and this script
leaves them alone.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- CUPS raster
# cups_page_header2_t is 1796 bytes; only the fields the filter looks at are
# set, at their offsets in the structure.
HEADER_SIZE = 1796
CSPACE_RGB, CSPACE_K, CSPACE_SRGB = 1, 3, 19


def raster_header(width, height, copies=1, bpc=8, bpp=24, bytes_per_line=None, space=CSPACE_SRGB,
                  order=0, endian="<"):
    h = bytearray(HEADER_SIZE)
    if bytes_per_line is None:
        bytes_per_line = width * bpp // 8
    struct.pack_into(endian + "II", h, 276, 300, 300)         # HWResolution
    struct.pack_into(endian + "I", h, 340, copies)            # NumCopies
    struct.pack_into(endian + "II", h, 352, 432, 288)         # PageSize
    struct.pack_into(endian + "IIIIIIIII", h, 372, width, height, 0, bpc, bpp, bytes_per_line, order, space, 0)
    struct.pack_into(endian + "I", h, 420, 3)                 # cupsNumColors
    return bytes(h)


def pixels(width, height, seed):
    return bytes((x * 7 + y * 13 + seed) & 0xFF for y in range(height) for x in range(width * 3))


def raster_v3(pages, endian="<"):
    """Uncompressed stream ("3SaR" little-endian, "RaS3" big-endian)."""
    out = bytearray(b"3SaR" if endian == "<" else b"RaS3")
    for header, data in pages:
        out += header + data
    return bytes(out)


def rle_line(line, bpp_bytes):
    """One line in the version 2 run-length form: a line repeat byte, then
    runs of repeated pixels (count - 1) and literal groups (257 - count)."""
    px = [line[i:i + bpp_bytes] for i in range(0, len(line), bpp_bytes)]
    out = bytearray([0])
    i = 0
    while i < len(px):
        run = 1
        while i + run < len(px) and run < 128 and px[i + run] == px[i]:
            run += 1
        if run > 1:
            out += bytes([run - 1]) + px[i]
            i += run
            continue
        lit = 1
        while i + lit < len(px) and lit < 128 and (i + lit + 1 >= len(px) or px[i + lit] != px[i + lit + 1]):
            lit += 1
        out += bytes([257 - lit if lit > 1 else 0]) + b"".join(px[i:i + lit])
        i += lit
    return bytes(out)


def raster_v2(pages):
    out = bytearray(b"2SaR")
    for header, width, height, seed in pages:
        out += header
        data = pixels(width, height, seed)
        for y in range(height):
            out += rle_line(data[y * width * 3:(y + 1) * width * 3], 3)
    return bytes(out)


def raster_seeds():
    # The whole job and the page reading alone start from the same streams.
    for t in ("raster_page_loop_fuzz", "raster_header_fuzz"):
        raster_stream_seeds(t)
    t = "raster_header_fuzz"
    # Lines padded beyond their pixels, on a page whose rows are padded too.
    write(t, "padded-lines-odd-width", raster_v3([(raster_header(5, 7, bytes_per_line=20), bytes(range(140)))]))
    write(t, "padded-lines-odd-width-turned",
          raster_v3([(raster_header(5, 7, bytes_per_line=20), bytes(range(140)))]) + b"\0")
    write(t, "compressed-pages-of-one-pixel",
          raster_v2([(raster_header(1, 1), 1, 1, 7), (raster_header(1, 3), 1, 3, 8)]))


def raster_stream_seeds(t):
    write(t, "one-page", raster_v3([(raster_header(16, 12), pixels(16, 12, 1))]))
    write(t, "one-page-big-endian", raster_v3([(raster_header(16, 12, endian=">"), pixels(16, 12, 2))], endian=">"))
    write(t, "two-pages-compressed-second-twice",
          raster_v2([(raster_header(20, 10), 20, 10, 3), (raster_header(20, 10, copies=2), 20, 10, 4)]))
    write(t, "three-pages", raster_v3([(raster_header(8, 6), pixels(8, 6, k)) for k in range(3)]))
    write(t, "short-page", raster_v3([(raster_header(32, 40), pixels(32, 3, 5))]))
    write(t, "page-too-wide", raster_v3([(raster_header(4000000000, 1, bytes_per_line=12), bytes(12))]))
    write(t, "lines-too-short", raster_v3([(raster_header(16, 4, bytes_per_line=24), bytes(96))]))
    write(t, "grey-page", raster_v3([(raster_header(16, 4, bpp=8, bytes_per_line=16, space=CSPACE_K), bytes(64))]))
    write(t, "good-page-then-banded", raster_v3([(raster_header(8, 4), pixels(8, 4, 6)),
                                                 (raster_header(8, 4, order=2), bytes(96))]))


# ---------------------------------------------------------------- the filter's other inputs
def filter_seeds():
    t = "ppd_default_scanner_fuzz"
    write(t, "defaults", "*PPD-Adobe: \"4.3\"\n*DefaultPageSize: 153x102mm\n*DefaultResolution: 300dpi\n"
                         "*DefaultKgpSharpness: 3\n*DefaultKgpOvercoatFinish: Glossy\n")
    write(t, "crlf-and-tabs", "*DefaultPageSize: \t 127x89mmx2\r\n*DefaultKgpICM:\tNone\r\n")
    write(t, "empty-value", "*DefaultPageSize: \n*DefaultResolution:    \r\n")
    write(t, "overlong-line", "*DefaultKgpICCProfile: " + "/x" * 200 + "\n*DefaultPageSize: 153x204mm\n")
    write(t, "prefix-mid-line", "*OpenUI *PageSize: PickOne " + "x" * 229 + "*DefaultPageSize: 127x178mm\n")

    t = "printer_info_file_fuzz"
    write(t, "backend-file", "[PRINTER_INFO]\nMEDIA_SIZE=\"PC_6x4\"\nMEDIA_REMAIN_HALF=\"1\"\n")
    write(t, "empty-value", "MEDIA_SIZE=\"\"\n")
    write(t, "value-too-long", "MEDIA_SIZE=\"" + "6" * 200 + "\"\n")
    write(t, "line-longer-than-a-read", "X" * 300 + "MEDIA_SIZE=\"PC_6x8\"\n")
    write(t, "no-line-end", "MEDIA_SIZE=PC_5x7")

    # Options, a NUL, then the queue's PPD.
    t = "job_option_values_fuzz"
    ppd = ("*PPD-Adobe: \"4.3\"\n*DefaultPageSize: 153x102mm\n*DefaultResolution: 300dpi\n"
           "*DefaultKgpSharpness: 3\n*DefaultKgpGamma: 0\n*DefaultKgpOvercoatFinish: Glossy\n"
           "*DefaultKgpColorAdjustment: Disable\n")
    write(t, "two-up-fast", "PageSize=153x102mmx2 Resolution=300x600dpi KgpPrintSpeed=Enable KgpICM=None\0" + ppd)
    write(t, "colour-adjustment", "KgpColorAdjustment=Enable KgpGamma=-300 KgpBrightnessR=2147483647 "
                                  "KgpContrast=-99 KgpContrastB=40 KgpChroma=50 KgpSharpness=8\0" + ppd)
    write(t, "media-border-cut-no-ppd", "media=127x89mm KgpBorder=Enable Kgp2InchCut=Enable "
                                        "KgpOvercoatFinish=Luster KgpPrintRetry=Disable")
    write(t, "defaults-only", "\0*DefaultPageSize: 102x153mmx2\n*DefaultResolution: 600x600dpi\n"
                              "*DefaultKgpGammaR: 50\n*DefaultKgpGammaB: -9999999999\n*DefaultKgpDecurl: Enable\n"
                              "*DefaultKgpICCProfile: /usr/share/color/icc/zq.icc\n")
    write(t, "quoted-and-braces", "KgpICCProfile=/nonexistent/profile.icc 'job-name=a b' x={a=1 b=\"2\"} "
                                  "KgpSharpness=-2 PageSize=153x204mm\0*DefaultKgpSharpness: 9\n")

    t = "job_options_fuzz"
    write(t, "two-up-fast", "PageSize=153x102mmx2 Resolution=300x600dpi KgpPrintSpeed=Enable KgpICM=None")
    write(t, "colour-adjustment", "KgpColorAdjustment=Enable KgpGamma=-300 KgpBrightnessR=2147483647 "
                                  "KgpContrast=-99 KgpContrastB=40 KgpChroma=50 KgpSharpness=8 KgpICM=None")
    write(t, "media-border-cut", "media=127x89mm KgpBorder=Enable Kgp2InchCut=Enable KgpOvercoatFinish=Luster "
                                 "KgpPrintRetry=Disable")
    write(t, "turned-fine", "PageSize=102x153mm Resolution=600x600dpi com.apple.print.preset.Orientation..n.=4 "
                            "AP_ColorMatchingMode=AP_ApplicationColorMatching")
    write(t, "quoted-and-braces", "KgpICCProfile=/nonexistent/profile.icc 'job-name=a b' x={a=1 b=\"2\"} "
                                  "KgpSharpness=-2 PageSize=153x204mm")


# ---------------------------------------------------------------- the printer's replies
def reply(body):
    return b"%08d" % len(body) + body


QUERIES = ["STATUS", "SERIAL_NUMBER", "MEDIA", "MQTY_DEFAULT", "MQTY", "RQTY", "MEDIA_CLASS_RFID",
           "COUNTER_LIFE", "FVER"]


def printer_seeds():
    t = "printer_reply_fuzz"
    choice = {name: i for i, name in enumerate(QUERIES)}
    write(t, "status-idle", bytes([choice["STATUS"]]) + reply(b"0000000\r"))
    write(t, "status-announces-other-length", bytes([choice["STATUS"]]) + b"0000000812345678")
    write(t, "serial", bytes([choice["SERIAL_NUMBER"]]) + reply(b"ZQ12 3456\r"))
    write(t, "media", bytes([choice["MEDIA"]]) + reply(b"310\r"))
    write(t, "firmware-no-cr", bytes([choice["FVER"]]) + reply(b"1.20"))
    write(t, "counter-header-not-digits", bytes([choice["COUNTER_LIFE"]]) + b"0000x012000123\r")
    write(t, "raw-echo-name", bytes([len(QUERIES) + 1 + 5 + 6 * 2]) + reply(b"MEDIA310\r"))
    write(t, "raw-longest-reply", bytes([len(QUERIES) + 1 + 5]) + reply(b"A" * 4087 + b"\r"))

    t = "device_id_fuzz"

    def device_id(text):
        return struct.pack(">H", len(text) + 2) + text

    write(t, "zq", device_id(b"MFG:Kestrad;CMD:KGP;MDL:ZQ;CLS:PRINTER;DES:Kestrad ZQ;"))
    write(t, "model-key-spaced", device_id(b"MANUFACTURER:Kestrad; MODEL: ZQ ;COMMAND SET:KGP;"))
    write(t, "utf8-model", device_id("MDL:ZQ \u00e9\u6f22\U0001f5a8;".encode("utf-8")))
    write(t, "length-beyond-reply", b"\x01\x00MDL:ZQ;")
    write(t, "not-utf8", device_id(b"MDL:\xc0\xaf\xed\xa0\x80;"))
    write(t, "long-model", device_id(b"MDL:" + "\u00e9".encode("utf-8") * 100 + b";"))

    t = "serial_number_escaping_fuzz"
    write(t, "plain", "ZQ1234567")
    write(t, "spaces", "SN 0012 34")
    write(t, "leaves-folder", "../../etc/x")
    write(t, "cr-inside", "AB12\rtrailing")
    write(t, "too-long-escaped", "A B" * 30)

    t = "status_info_file_fuzz"
    fixtures = os.path.join(HERE, "..", "tests", "StatusInfo", "fixtures")
    for name in ("connected.log", "gone-away.log", "paper-end.log"):
        with open(os.path.join(fixtures, name), "rb") as f:
            write(t, name[:-4], f.read())
    write(t, "counts-at-the-limits", "PRINTER_STATUS=\"00000\"\nMEDIA_SIZE=\"310\"\nMEDIA_INITIAL=\"1\"\n"
                                     "MEDIA_REMAIN=\"2147483647\"\nTOTAL_COUNT=\"-9223372036854775808\"\n")
    write(t, "not-utf8", b"PRINTER_STATUS=\"01100\"\nPRINTER_SERIAL_NO=\"\xff%20\"\n")


# ---------------------------------------------------------------- uninstall helper and backend
def frame(kind, payload):
    return b"KZQU" + bytes([1]) + kind + struct.pack(">H", len(payload)) + payload


def packet(name, param, payload=None):
    length = b"        " if payload is None else b"%08d" % len(payload)
    return b"\x1bP" + name.ljust(6) + param.ljust(16) + length + (payload or b"")


def other_seeds():
    t = "uninstall_request_fuzz"
    write(t, "request", frame(b"R", b"Uninstall"))
    write(t, "answer-yes", frame(b"A", b"\x01"))
    write(t, "request-and-more", frame(b"R", b"Uninstall") + b"\n")
    write(t, "wrong-version", b"KZQU\x02R\x00\x09Uninstall")
    write(t, "length-says-more", b"KZQU\x01R\x00\x0aUninstall")

    t = "backend_command_stream_fuzz"
    plane = packet(b"IMAGE", b"YPLANE", b"BM" + bytes(62))
    job = (packet(b"IMAGE", b"MULTICUT", b"00000002") + packet(b"CNTRL", b"CUTTER", b"00000000") +
           plane + packet(b"IMAGE", b"MPLANE", b"BM" + bytes(62)) + packet(b"IMAGE", b"CPLANE", b"BM" + bytes(62)) +
           packet(b"CNTRL", b"START"))
    # First byte: read size and delivery; second: cancel and printer failure
    # (0xFF: never).
    write(t, "job-whole", b"\x07\xff" + job)
    write(t, "job-one-byte-reads-interrupted", b"\x08\xff" + job)
    write(t, "job-two-prints-33-byte-reads", b"\x04\xff" + job + job)
    write(t, "ends-inside-payload", b"\x07\xff" + job[:len(job) - 40])
    write(t, "ends-inside-header", b"\x03\xff" + job[:70])
    write(t, "bad-length-field", b"\x07\xff" + packet(b"CNTRL", b"START")[:24] + b"0000 12x")
    write(t, "cancelled-after-three-writes", b"\x02\xf3" + job)
    write(t, "printer-gone", b"\x27\x2f" + job)
    write(t, "unreadable-at-end", b"\x17\xff" + job[:100])


# ---------------------------------------------------------------- the printer application's client pages
CSPACE_W, CSPACE_CMYK, CSPACE_CIELAB, CSPACE_SW, CSPACE_ADOBERGB = 0, 6, 16, 18, 20
CHANNELS = {CSPACE_W: 1, CSPACE_RGB: 3, CSPACE_K: 1, CSPACE_CMYK: 4, CSPACE_CIELAB: 3, CSPACE_SW: 1,
            CSPACE_SRGB: 3, CSPACE_ADOBERGB: 3}
SCALING = {"auto": 0, "auto-fit": 1, "fill": 2, "fit": 3, "none": 4}
TARGET_DPI = {72: 0, 100: 1, 300: 2, 600: 3}


def client_page(width, height, space=CSPACE_SRGB, bits=8, dpi=(300, 300), target=(16, 24), scaling="auto",
                target_dpi=(300, 600), step=1, late=False, order=0, bpp=None, bpl=None):
    """The header fields, target and feeding of client_page_fuzz, then up to
    eight lines (4 KB at most) of pixels that the target goes round."""
    bpp = CHANNELS.get(space, 3) * bits if bpp is None else bpp
    bpl = width * bpp // 8 if bpl is None else bpl
    head = struct.pack("<9I", width, height, space, bits, bpp, order, dpi[0], dpi[1], bpl)
    head += bytes([target[0] - 1, target[1] - 1, SCALING[scaling],
                   TARGET_DPI[target_dpi[0]] | TARGET_DPI[target_dpi[1]] << 2, step - 1, 1 if late else 0])
    count = min(max(bpl, 1) * min(height, 8), 4096)
    return head + bytes((k * 37 + 11) & 0xFF for k in range(count))


def client_page_seeds():
    t = "client_page_fuzz"
    write(t, "same-size-srgb", client_page(16, 24, dpi=(300, 600)))
    write(t, "cups-4x6-300dpi-grown-down", client_page(16, 12, dpi=(300, 300), target=(16, 24)))
    write(t, "a4-grey-600dpi-fill", client_page(4961, 7016, CSPACE_SW, dpi=(600, 600), scaling="fill"))
    write(t, "letter-landscape-adobe-turned", client_page(110, 85, CSPACE_ADOBERGB, dpi=(100, 100), target=(40, 60)))
    write(t, "cmyk-16-bit-fit", client_page(30, 40, CSPACE_CMYK, 16, dpi=(100, 100), target=(20, 20), scaling="fit"))
    write(t, "black-with-gaps-and-late-lines",
          client_page(20, 50, CSPACE_K, dpi=(72, 72), step=3, late=True, scaling="none"))
    write(t, "tiny-page-none-grown",
          client_page(2, 2, CSPACE_W, dpi=(600, 600), target=(64, 64), target_dpi=(72, 72), scaling="none"))
    write(t, "refused-banded", client_page(16, 16, order=1))
    write(t, "refused-lab", client_page(16, 16, CSPACE_CIELAB))
    write(t, "refused-line-length", client_page(16, 16, bpl=49))
    write(t, "refused-huge", client_page(0x7FFFFFFF, 2, bpl=0xFFFFFFFD))
    write(t, "refused-no-resolution", client_page(16, 16, dpi=(0, 600)))


def main():
    raster_seeds()
    filter_seeds()
    printer_seeds()
    other_seeds()
    client_page_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
