/*
 * Splits a byte stream into packets, each a fixed-size header followed by a payload whose length
 * the header gives, checks and decodes the 8-bit BMP that plane packets carry, and writes planes
 * as PNG files. Parse walks the stream header by header and copies each payload into its Packet;
 * ParseFile only gathers the bytes first. DecodePlane checks every BMP header field before it
 * keeps the pixel rows, bottom row first as stored. WriteGreyPng and WritePrintPng both go through
 * WritePng, which feeds libpng one row at a time from a callback and removes the file on any
 * failure. Describe builds the one-line listing and decodes plane payloads again to summarise
 * them.
 */
#include "CommandStream.h"

#include "PacketHeader.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zqstream {

namespace {

constexpr size_t kHeaderSize = kPacketHeaderSize;
// The length field is 8 ASCII characters at offset 24 of each header; Parse copies them unchanged
// into lengthField.
constexpr size_t kLengthOffset = 24, kLengthSize = 8;

// The plane bitmap: 14-byte file header, 40-byte info header, 256-entry grey
// palette, ten zero bytes, then the pixels.
constexpr size_t kBmpPaletteOffset = 54;
// The palette ends at 54 + 256 * 4 = 1078, and ten zero bytes bring the pixels to 1088, the only
// pixel offset DecodePlane accepts.
constexpr size_t kBmpGapOffset = 1078, kBmpGapSize = 10;
constexpr size_t kBmpPixelOffset = 1088;
// Pixels per metre for 300 and 600 dpi: 300 / 0.0254 rounds to 11811, and 600 / 0.0254 to 23622.
constexpr int64_t kPpm300 = 11811, kPpm600 = 23622;

// Text payloads and odd header bytes are shown with anything unprintable
// escaped, so a listing is always one line of plain ASCII.
std::string Escape(const uint8_t* bytes, size_t size) {
    // Reserving size bytes covers the case where every byte is printable; each escape adds up to
    // three more characters.
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                // Printable ASCII passes through; any other byte becomes a four-character hex
                // escape, so 0x1B shows as \x1B.
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
        }
    }
    return out;
}

std::string Escape(const std::string& text) {
    return Escape(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Little-endian reads, the byte order of BMP header fields; callers must have checked that the
// bytes exist, as DecodePlane does with its length check.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Lets a failing check set the caller's optional message and return false in one statement.
bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// Describe decodes only these three IMAGE parameters as bitmaps; any other IMAGE packet is listed
// as text.
bool IsPlanePacket(const Packet& packet) {
    return packet.name == "IMAGE" && (packet.param == "YPLANE" || packet.param == "MPLANE" || packet.param == "CPLANE");
}

// --- PNG writing ------------------------------------------------------------
// libpng reports errors by longjmp, so the part that runs under setjmp keeps
// only plain data in its frame; rows are produced by a callback into a buffer
// the caller allocated beforehand.

using RowFunction = void (*)(const void* context, int yFromTop, uint8_t* row);

// A fixed char buffer rather than a std::string, so the error handler writes into plain memory
// that a longjmp can leave without skipping a destructor.
struct PngErrorState {
    char message[200];
};

// Copies libpng's message, cut to 199 characters, then jumps back to the setjmp in RunPngWrite; it
// never returns.
void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped so that they do not mix into the listing.
void PngWarning(png_structp, png_const_charp) {}

// Everything RunPngWrite needs, bundled so that its frame holds only pointers and ints; row must
// hold width times channels bytes.
struct PngJob {
    FILE* file;
    int width, height, colourType;
    int xPixelsPerMetre, yPixelsPerMetre;
    RowFunction makeRow;
    const void* context;
    uint8_t* row;
};

// Returns true on success; on failure errorState->message says why.
bool RunPngWrite(const PngJob* job, PngErrorState* errorState) {
    // The error state becomes libpng's error pointer, which is how PngError finds where to put the
    // message.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, errorState, PngError, PngWarning);
    if (png == nullptr) {
        std::snprintf(errorState->message, sizeof errorState->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(errorState->message, sizeof errorState->message, "out of memory");
        return false;
    }
    // Reached a second time, with a nonzero value, when PngError longjmps; both libpng structures
    // are freed here, but the file stays open for WritePng to close.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job->file);
    // The planes are large (1920 x 4996 at 600 dpi) and these files are for
    // looking at, not for keeping: a fast zlib level and the cheap "up" filter
    // give a reasonable size in a small fraction of the default time.
    png_set_compression_level(png, 2);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), 8, job->colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The physical size is recorded only when both densities are positive; otherwise the PNG has
    // no pHYs chunk.
    if (job->xPixelsPerMetre > 0 && job->yPixelsPerMetre > 0)
        png_set_pHYs(png, info, png_uint_32(job->xPixelsPerMetre), png_uint_32(job->yPixelsPerMetre),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Rows go out top first, and the same buffer is reused for every row, so memory holds one row
    // however tall the picture is.
    for (int y = 0; y < job->height; ++y) {
        job->makeRow(job->context, y, job->row);
        png_write_row(png, job->row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const std::string& path, int width, int height, int channels, int xPpm, int yPpm,
              RowFunction makeRow, const void* context, std::string* error) {
    // Allocated here, outside the setjmp frame, so a longjmp cannot leak it; for an RGB picture
    // 1920 pixels wide it is 5760 bytes.
    std::vector<uint8_t> row(size_t(width) * size_t(channels));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail(error, "cannot create " + path + ": " + std::strerror(errno));

    // Zero-initialised, so message is an empty string if libpng never calls PngError.
    PngErrorState state{};
    const PngJob job{file,      width, height, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     xPpm,      yPpm,  makeRow, context, row.data()};
    bool ok = RunPngWrite(&job, &state);
    std::string message = ok ? std::string() : "cannot write " + path + ": " + state.message;
    // Buffered bytes reach the file only on flush, so a full disk can show up here even after
    // RunPngWrite succeeded; the message of the first failure is kept.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        if (ok) message = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    // A close failure replaces the message only when nothing failed earlier, so the first cause is
    // the one reported.
    if (std::fclose(file) != 0 && ok) {
        message = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(path.c_str());  // a half-written PNG only misleads whoever opens it
        return Fail(error, message);
    }
    return true;
}

// Guarantees that rows holds stride * height bytes and that each row holds at least width, so the
// row callbacks index only inside rows; what names the plane in the message.
bool CheckPlaneForPng(const Plane& plane, const char* what, std::string* error) {
    if (plane.width <= 0 || plane.height <= 0 || plane.stride < plane.width ||
        plane.rows.size() < size_t(plane.stride) * size_t(plane.height))
        return Fail(error, std::string(what) + " plane is empty or inconsistent");
    return true;
}

}  // namespace

// --- packets -----------------------------------------------------------------

Stream Parse(const uint8_t* data, size_t size) {
    // fail stamps the offset of the header being read, so the returned stream keeps every packet
    // before the fault as well as the reason.
    Stream stream;
    size_t offset = 0;
    auto fail = [&](const std::string& why) {
        stream.error = "offset " + std::to_string(offset) + ": " + why;
        return stream;
    };
    while (offset < size) {
        const size_t left = size - offset;
        // A tail shorter than a header is an error, not ignored; an empty input gives a stream
        // with no packets and no error.
        if (left < kHeaderSize)
            return fail("truncated header, only " + std::to_string(left) + " of 32 bytes left");
        const uint8_t* header = data + offset;
        PacketHeader fields;
        // The header checks and the field extraction are done by CheckPacketHeader; a non-empty
        // reason stops parsing at this offset.
        if (std::string why = CheckPacketHeader(header, &fields); !why.empty()) return fail(why);

        Packet packet;
        packet.offset = offset;
        packet.name = fields.name;
        packet.param = fields.param;
        packet.lengthField.assign(reinterpret_cast<const char*>(header + kLengthOffset), kLengthSize);
        if (fields.hasPayload) packet.payloadLength = static_cast<int>(fields.payloadLength);  // at most 99999999

        // A packet without a payload length counts as length zero, so the next header follows
        // directly.
        const size_t payloadSize = packet.payloadLength.value_or(0);
        // Compared with the bytes remaining rather than added to offset first, so even the largest
        // length field cannot overflow the sum; left is at least kHeaderSize here.
        if (payloadSize > left - kHeaderSize)
            return fail(packet.name + " " + packet.param + ": payload of " + std::to_string(payloadSize) +
                        " bytes runs past the end of the stream (" + std::to_string(left - kHeaderSize) +
                        " bytes left)");
        // The payload is copied, so the packets do not depend on the input buffer staying alive.
        packet.payload.assign(header + kHeaderSize, header + kHeaderSize + payloadSize);
        stream.packets.push_back(std::move(packet));
        // Each pass moves past a whole header and its payload, so the loop ends exactly at size or
        // stops at a fault.
        offset += kHeaderSize + payloadSize;
    }
    return stream;
}

Stream ParseFile(const std::string& path) {
    // The name "-" means standard input, which is read but never closed.
    const bool useStdin = path == "-";
    FILE* file = useStdin ? stdin : std::fopen(path.c_str(), "rb");
    Stream stream;
    if (file == nullptr) {
        stream.error = "cannot open " + path + ": " + std::strerror(errno);
        return stream;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // errno is saved right after the read loop, before fclose can change it.
    const bool readError = std::ferror(file) != 0;
    const int readErrno = errno;
    if (!useStdin) std::fclose(file);
    if (readError) {
        stream.error = "cannot read " + (useStdin ? std::string("standard input") : path) + ": " +
                       std::strerror(readErrno);
        return stream;
    }
    // The whole input is held in memory and parsed in one pass; an input that cannot be opened or
    // read yields a stream with no packets and only an error.
    return Parse(bytes.data(), bytes.size());
}

// --- plane bitmaps -------------------------------------------------------------

std::optional<Plane> DecodePlane(const std::vector<uint8_t>& payload, std::string* error) {
    // Fields are read from fixed offsets, which is valid only after the length check below.
    const uint8_t* b = payload.data();
    const uint64_t size = payload.size();
    auto fail = [&](const std::string& why) -> std::optional<Plane> {
        if (error != nullptr) *error = "BMP " + why;
        return std::nullopt;
    };
    // expect reports through fail and returns false, so each call site can stop with std::nullopt.
    auto expect = [&](size_t at, int64_t value, int64_t wanted, const char* what) {
        if (value == wanted) return true;
        fail(std::string(what) + " (byte " + std::to_string(at) + ") is " + std::to_string(value) + ", expected " +
             std::to_string(wanted));
        return false;
    };

    // 1088 bytes is the smallest payload whose headers, palette and gap can all be read.
    if (size < kBmpPixelOffset)
        return fail("too short: " + std::to_string(size) + " bytes, its headers alone take " +
                    std::to_string(kBmpPixelOffset));
    if (b[0] != 'B' || b[1] != 'M') return fail("magic is \"" + Escape(b, 2) + "\", expected \"BM\"");
    // The declared file size must equal the payload length exactly.
    if (!expect(2, Le32(b + 2), int64_t(size), "file size")) return std::nullopt;
    if (!expect(6, Le32(b + 6), 0, "reserved field")) return std::nullopt;
    if (!expect(10, Le32(b + 10), int64_t(kBmpPixelOffset), "pixel offset")) return std::nullopt;
    if (!expect(14, Le32(b + 14), 40, "info header size")) return std::nullopt;

    // Width and height are signed in the file; a negative height would mean
    // top row first, which the printer's bitmaps never are.
    const int64_t width = int32_t(Le32(b + 18));
    const int64_t height = int32_t(Le32(b + 22));
    if (width <= 0) return fail("width (byte 18) is " + std::to_string(width) + ", expected at least 1");
    if (height <= 0)
        return fail("height (byte 22) is " + std::to_string(height) + ", expected at least 1 (bottom row first)");
    if (!expect(26, Le16(b + 26), 1, "plane count")) return std::nullopt;
    if (!expect(28, Le16(b + 28), 8, "bits per pixel")) return std::nullopt;
    if (!expect(30, Le32(b + 30), 0, "compression")) return std::nullopt;

    // All in 64 bits: a hostile width and height can make the product wrap in
    // 32 bits to exactly the declared size.
    const int64_t stride = (width + 3) / 4 * 4;
    // Rows are padded to a multiple of four bytes: width 1921 gives stride 1924, and 1920 x 4996
    // needs 9,592,320 pixel bytes in a payload of 9,593,408.
    const int64_t pixelBytes = stride * height;
    // Keeps stride within int for Plane; height already fits, being a positive int32.
    if (stride > INT_MAX) return fail("width (byte 18) " + std::to_string(width) + " is too large");
    if (!expect(34, Le32(b + 34), pixelBytes, "image size (stride x height)")) return std::nullopt;
    // The payload must hold exactly the headers plus stride times height bytes, with nothing after
    // the last row, which also makes rows exactly pixelBytes long.
    if (int64_t(size) != int64_t(kBmpPixelOffset) + pixelBytes)
        return fail("is " + std::to_string(size) + " bytes, but its headers and " + std::to_string(width) + "x" +
                    std::to_string(height) + " pixels (stride " + std::to_string(stride) + ") make " +
                    std::to_string(int64_t(kBmpPixelOffset) + pixelBytes));

    // Read as signed, like width and height, so a value with the top bit set shows as negative in
    // the message.
    const int64_t xPpm = int32_t(Le32(b + 38));
    const int64_t yPpm = int32_t(Le32(b + 42));
    if (!expect(38, xPpm, kPpm300, "horizontal pixels per metre")) return std::nullopt;
    // Across the paper only 300 dpi is accepted; along it either 300 or 600.
    if (yPpm != kPpm300 && yPpm != kPpm600)
        return fail("vertical pixels per metre (byte 42) is " + std::to_string(yPpm) + ", expected " +
                    std::to_string(kPpm300) + " (300 dpi) or " + std::to_string(kPpm600) + " (600 dpi)");
    if (!expect(46, Le32(b + 46), 256, "colours used")) return std::nullopt;
    if (!expect(50, Le32(b + 50), 256, "important colours")) return std::nullopt;

    // The pixel values are meant to be read as plain grey levels, which only
    // holds with the identity palette.
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = b + kBmpPaletteOffset + size_t(i) * 4;
        if (entry[0] != i || entry[1] != i || entry[2] != i || entry[3] != 0) {
            char msg[120];
            std::snprintf(msg, sizeof msg, "palette entry %d (byte %zu) is %u,%u,%u,%u, expected %d,%d,%d,0", i,
                          kBmpPaletteOffset + size_t(i) * 4, entry[0], entry[1], entry[2], entry[3], i, i, i);
            return fail(msg);
        }
    }
    // The ten bytes after the palette, 1078 to 1087, must all be zero.
    for (size_t i = kBmpGapOffset; i < kBmpGapOffset + kBmpGapSize; ++i)
        if (b[i] != 0) return fail("byte " + std::to_string(i) + " between palette and pixels is " +
                                   std::to_string(b[i]) + ", expected 0");

    Plane plane;
    plane.width = int(width);
    plane.height = int(height);
    plane.stride = int(stride);
    plane.xPixelsPerMetre = int(xPpm);
    plane.yPixelsPerMetre = int(yPpm);
    // Rows are kept bottom first with their padding; At and the PNG row callbacks flip the order.
    plane.rows.assign(payload.begin() + kBmpPixelOffset, payload.end());
    // On success the caller's message is cleared, so a reused string does not carry an older
    // fault.
    if (error != nullptr) error->clear();
    return plane;
}

// --- PNG output ------------------------------------------------------------------

bool WriteGreyPng(const std::string& path, const Plane& plane, std::string* error) {
    if (!CheckPlaneForPng(plane, "the", error)) return false;
    // A captureless lambda, so it converts to the plain function pointer RowFunction and reaches
    // the plane through the context pointer; PNG row y from the top is stored row height - 1 - y,
    // so with height 4996 row 0 reads stored row 4995.
    auto row = [](const void* context, int y, uint8_t* out) {
        const auto& p = *static_cast<const Plane*>(context);
        std::memcpy(out, &p.rows[size_t(p.height - 1 - y) * size_t(p.stride)], size_t(p.width));
    };
    return WritePng(path, plane.width, plane.height, 1, plane.xPixelsPerMetre, plane.yPixelsPerMetre, row, &plane,
                    error);
}

bool WritePrintPng(const std::string& path, const Plane& yellow, const Plane& magenta, const Plane& cyan,
                   std::string* error) {
    // Each plane is checked on its own first, so the size comparison and the row indexing below
    // can trust all three.
    if (!CheckPlaneForPng(yellow, "yellow", error) || !CheckPlaneForPng(magenta, "magenta", error) ||
        !CheckPlaneForPng(cyan, "cyan", error))
        return false;
    auto dims = [](const Plane& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); };
    // Only width and height are compared; the yellow plane's stride and densities then serve for
    // all three, and for planes from DecodePlane equal widths give equal strides.
    if (yellow.width != magenta.width || yellow.width != cyan.width || yellow.height != magenta.height ||
        yellow.height != cyan.height)
        return Fail(error, "planes differ in size: yellow " + dims(yellow) + ", magenta " + dims(magenta) +
                               ", cyan " + dims(cyan));

    // Each pass leaves light of one colour: cyan dye absorbs red, so the cyan
    // plane's values are the red light that remains, and so on. Lines along
    // the paper can be finer than dots across (600 against 300 dpi); the
    // picture of the print averages them so that it has the print's shape.
    struct Planes {
        const Plane *y, *m, *c;
        // The yellow plane's vertical density over its horizontal, rounded to nearest and at least
        // 1: 23622 over 11811 gives (23622 + 5905) / 11811 = 2, and 300 dpi both ways gives 1.
        int rowsPerPixel;
    } planes{&yellow, &magenta, &cyan,
             std::max(1, (yellow.yPixelsPerMetre + yellow.xPixelsPerMetre / 2) / std::max(1, yellow.xPixelsPerMetre))};
    // Output pixel x of row y averages rows y*n to y*n + n - 1, counted from the top, of each
    // plane, taking red from cyan, green from magenta and blue from yellow.
    auto row = [](const void* context, int y, uint8_t* out) {
        const auto& p = *static_cast<const Planes*>(context);
        const int n = p.rowsPerPixel;
        for (int x = 0; x < p.y->width; ++x) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < n; ++k) {
                const size_t at = size_t(p.y->height - 1 - (y * n + k)) * size_t(p.y->stride) + size_t(x);
                sum[0] += p.c->rows[at];
                sum[1] += p.m->rows[at];
                sum[2] += p.y->rows[at];
            }
            // Rounded average: stored values 200 and 101 with n = 2 give (301 + 1) / 2 = 151.
            out[0] = uint8_t((sum[0] + n / 2) / n);
            out[1] = uint8_t((sum[1] + n / 2) / n);
            out[2] = uint8_t((sum[2] + n / 2) / n);
            out += 3;
        }
    };
    // Height is divided by n, leaving out any rows past the last whole group of n; the horizontal
    // density is given for both directions because the averaged rows are as tall as the dots are
    // wide.
    return WritePng(path, yellow.width, yellow.height / planes.rowsPerPixel, 3, yellow.xPixelsPerMetre,
                    yellow.xPixelsPerMetre, row, &planes, error);
}

// --- listing -----------------------------------------------------------------------

std::string Describe(const Packet& packet) {
    // Fields are padded to fixed widths so that the columns line up from one packet to the next.
    char head[96];
    std::snprintf(head, sizeof head, "%10zu  %-6s %-16s [%-8s]  ", packet.offset, Escape(packet.name).c_str(),
                  Escape(packet.param).c_str(), Escape(packet.lengthField).c_str());
    std::string line = head;

    // A missing length field, not a zero one, is what shows as no payload.
    if (!packet.payloadLength) return line + "no payload";
    // Plane packets are decoded afresh here; a bad one is listed with the reason instead of its
    // bytes.
    if (IsPlanePacket(packet)) {
        std::string why;
        const auto plane = DecodePlane(packet.payload, &why);
        if (!plane) return line + "bad plane: " + why;
        // A vertical density other than 600 dpi can only be 300 here, since DecodePlane admits no
        // other.
        const int dpiAlong = plane->yPixelsPerMetre == kPpm600 ? 600 : 300;
        return line + "BMP " + std::to_string(plane->width) + "x" + std::to_string(plane->height) + " 8-bit, " +
               std::to_string(dpiAlong) + " dpi along";
    }
    // The control payloads are short ASCII values; anything long is cut so
    // one packet stays one line.
    constexpr size_t kShown = 64;
    const size_t shown = std::min(packet.payload.size(), kShown);
    line += "\"" + Escape(packet.payload.data(), shown) + "\"";
    // A cut payload is marked with its full length: a 200-byte payload shows 64 escaped bytes
    // followed by "... (200 bytes)".
    if (shown < packet.payload.size()) line += "... (" + std::to_string(packet.payload.size()) + " bytes)";
    return line;
}

}  // namespace zqstream
