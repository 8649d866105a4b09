#include "PageNormalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "RasterPage.h"

namespace printerapp {

namespace {

constexpr uint32_t kMaxSide = 20000;
constexpr uint32_t kMaxDpi = 10000;


int Channels(uint32_t space) {
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
            return 1;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return 3;
        case CUPS_CSPACE_CMYK:
            return 4;
        default:
            return 0;
    }
}

bool Landscape(double width, double height, double xRes, double yRes) { return width * yRes > height * xRes; }

// ---------------------------------------------------------------- colour

// Adobe RGB (1998) to sRGB, both D65: decode Adobe's gamma, go through XYZ
// by the two standard matrices, encode sRGB's curve; colours outside sRGB
// are clipped. Tables keep it to three lookups and a matrix per pixel.
struct AdobeToSrgb {
    static constexpr int kEncodeSteps = 16384;
    float decode[256];
    float matrix[3][3];
    uint8_t encode[kEncodeSteps + 1];

    AdobeToSrgb() {
        for (int v = 0; v < 256; ++v) decode[v] = static_cast<float>(std::pow(v / 255.0, 563.0 / 256.0));
        static constexpr double kAdobeToXyz[3][3] = {{0.5767309, 0.1855540, 0.1881852},
                                                     {0.2973769, 0.6273491, 0.0752741},
                                                     {0.0270343, 0.0706872, 0.9911085}};
        static constexpr double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                                    {-0.9692660, 1.8760108, 0.0415560},
                                                    {0.0556434, -0.2040259, 1.0572252}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += kXyzToSrgb[r][k] * kAdobeToXyz[k][c];
                matrix[r][c] = static_cast<float>(sum);
            }
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double linear = static_cast<double>(i) / kEncodeSteps;
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            encode[i] = static_cast<uint8_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
        }
    }

    void Convert(const uint8_t* in, uint8_t* out) const {
        const float r = decode[in[0]], g = decode[in[1]], b = decode[in[2]];
        for (int k = 0; k < 3; ++k) {
            const float linear = std::clamp(matrix[k][0] * r + matrix[k][1] * g + matrix[k][2] * b, 0.0f, 1.0f);
            out[k] = encode[static_cast<int>(linear * kEncodeSteps + 0.5f)];
        }
    }
};

const AdobeToSrgb& AdobeTables() {
    static const AdobeToSrgb tables;
    return tables;
}

// One client line into 8-bit RGB. 16-bit samples are rounded to the nearest
// 8-bit value; CMYK is turned plainly (each colour's ink and the black
// multiply the light), without a profile: clients send CMYK pages only when
// asked for them, and the ZQ never asks.
void ToRgb(const uint8_t* line, uint32_t width, uint32_t space, int bytesPerSample, uint8_t* rgb) {
    const int channels = Channels(space);
    uint8_t pixel[4];
    for (uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
            if (bytesPerSample == 1) {
                pixel[c] = line[static_cast<size_t>(x) * channels + c];
            } else {
                uint16_t sample;
                std::memcpy(&sample, line + (static_cast<size_t>(x) * channels + c) * 2, 2);
                pixel[c] = static_cast<uint8_t>((sample * 255u + 32767u) / 65535u);
            }
        }
        uint8_t* out = rgb + static_cast<size_t>(x) * 3;
        switch (space) {
            case CUPS_CSPACE_K:
                pixel[0] = static_cast<uint8_t>(255 - pixel[0]);
                [[fallthrough]];
            case CUPS_CSPACE_W:
            case CUPS_CSPACE_SW:
                out[0] = out[1] = out[2] = pixel[0];
                break;
            case CUPS_CSPACE_ADOBERGB:
                AdobeTables().Convert(pixel, out);
                break;
            case CUPS_CSPACE_CMYK:
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<uint8_t>(((255u - pixel[c]) * (255u - pixel[3]) + 127u) / 255u);
                break;
            default:  // RGB, sRGB
                std::memcpy(out, pixel, 3);
                break;
        }
    }
}

uint8_t ToByte(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// ---------------------------------------------------------------- resampling

// One axis of the page on the target, in the client page's own orientation:
// source pixel u covers target coordinates [offset + u * scale,
// offset + (u + 1) * scale).
struct Axis {
    uint32_t sources = 0;
    uint32_t targets = 0;
    double offset = 0;
    double scale = 1;
};

// The horizontal weights: for each target column, its source pixels and
// weights, and how much white shows where the page does not cover it. A
// shrinking axis averages the source pixels under each target pixel (area
// weights), a growing one interpolates the two nearest (bilinear). Columns
// [begin, end) are those the page touches; the others stay white.
struct Taps {
    std::vector<uint32_t> first;  // per column in [begin, end): index into source/weight
    std::vector<uint32_t> source;
    std::vector<float> weight;
    std::vector<float> white;
    uint32_t begin = 0, end = 0;
};

// Bilinear neighbours of target index d on a growing axis: false when d's
// centre lies outside the page.
bool Neighbours(const Axis& axis, uint32_t d, uint32_t& i0, float& t) {
    const double u = (d + 0.5 - axis.offset) / axis.scale;
    if (!(u >= 0) || u >= axis.sources) return false;
    const double v = u - 0.5;
    double base = std::floor(v);
    double fraction = v - base;
    if (base < 0) base = 0, fraction = 0;
    if (base >= axis.sources - 1.0) base = axis.sources - 1.0, fraction = 0;
    i0 = static_cast<uint32_t>(base);
    t = static_cast<float>(fraction);
    return true;
}

Taps BuildTaps(const Axis& axis) {
    Taps taps;
    std::vector<uint32_t> first;
    uint32_t begin = axis.targets, end = 0;
    std::vector<uint32_t> sources;
    std::vector<float> weights, whites;
    for (uint32_t d = 0; d < axis.targets; ++d) {
        const size_t start = sources.size();
        float covered = 0;
        if (axis.scale >= 1) {
            uint32_t i0;
            float t;
            if (Neighbours(axis, d, i0, t)) {
                sources.push_back(i0);
                weights.push_back(1 - t);
                if (t > 0) {
                    sources.push_back(i0 + 1);
                    weights.push_back(t);
                }
                covered = 1;
            }
        } else {
            const double a = std::max((d - axis.offset) / axis.scale, 0.0);
            const double b = std::min((d + 1 - axis.offset) / axis.scale, static_cast<double>(axis.sources));
            for (double i = std::floor(a); i < b; ++i) {
                const float w = static_cast<float>((std::min(b, i + 1) - std::max(a, i)) * axis.scale);
                if (w <= 0) continue;
                sources.push_back(static_cast<uint32_t>(i));
                weights.push_back(w);
                covered += w;
            }
        }
        if (sources.size() > start) {
            begin = std::min(begin, d);
            end = d + 1;
        }
        first.push_back(static_cast<uint32_t>(start));
        whites.push_back(std::max(1 - covered, 0.0f));
    }
    first.push_back(static_cast<uint32_t>(sources.size()));
    if (end <= begin) return taps;  // the page shows in no column
    taps.begin = begin;
    taps.end = end;
    taps.first.assign(first.begin() + begin, first.begin() + end + 1);
    taps.white.assign(whites.begin() + begin, whites.begin() + end);
    taps.source = std::move(sources);
    taps.weight = std::move(weights);
    return taps;
}

}  // namespace

// ---------------------------------------------------------------- placing

PagePlacement PlacePage(double pageWidth, double pageHeight, double pageXRes, double pageYRes,
                        const PageTarget& target) {
    PagePlacement placement;
    if (!(pageWidth > 0) || !(pageHeight > 0) || !(pageXRes > 0) || !(pageYRes > 0) || target.width == 0 ||
        target.height == 0 || target.xDpi == 0 || target.yDpi == 0)
        return placement;
    const double tw = target.width, th = target.height, tdx = target.xDpi, tdy = target.yDpi;
    placement.turned = Landscape(pageWidth, pageHeight, pageXRes, pageYRes) != Landscape(tw, th, tdx, tdy) &&
                       Landscape(pageHeight, pageWidth, pageYRes, pageXRes) != Landscape(th, tw, tdy, tdx);
    // The page's own size in target pixels, in the target's orientation.
    const double naturalWidth = placement.turned ? pageHeight * tdx / pageYRes : pageWidth * tdx / pageXRes;
    const double naturalHeight = placement.turned ? pageWidth * tdy / pageXRes : pageHeight * tdy / pageYRes;

    // Half a pixel of rounding in the client's sizes is not "larger".
    const bool larger = naturalWidth > tw + 0.5 || naturalHeight > th + 0.5;
    PageScaling scaling = target.scaling;
    if (scaling == PageScaling::kAuto) scaling = larger ? PageScaling::kFill : PageScaling::kNone;
    if (scaling == PageScaling::kAutoFit) scaling = larger ? PageScaling::kFit : PageScaling::kNone;
    placement.scaling = scaling;

    const double across = tw / naturalWidth, down = th / naturalHeight;
    const double factor = scaling == PageScaling::kFill  ? std::max(across, down)
                          : scaling == PageScaling::kFit ? std::min(across, down)
                                                         : 1.0;
    // Exactly the target's size when the page already has it, so that such
    // a page is copied and not resampled.
    placement.width = std::fabs(naturalWidth * factor - tw) < 1e-6 ? tw : naturalWidth * factor;
    placement.height = std::fabs(naturalHeight * factor - th) < 1e-6 ? th : naturalHeight * factor;
    placement.left = std::llround((tw - placement.width) / 2);
    placement.top = std::llround((th - placement.height) / 2);
    return placement;
}

// ---------------------------------------------------------------- normalizer

struct PageNormalizer::State {
    // Client page.
    uint32_t width = 0, height = 0, space = 0;
    int bytesPerSample = 1;
    // Target image.
    uint32_t targetWidth = 0, targetHeight = 0;
    size_t stride = 0;
    uint8_t* image = nullptr;
    bool identity = false;
    bool turned = false;
    uint32_t next = 0;  // the next client line taken

    // Resampling, in the client's orientation: x along client lines, y down
    // the client page. Turned, virtual row d is target column d.
    Axis x, y;
    Taps taps;
    std::vector<uint8_t> rgb;    // one client line in RGB
    std::vector<float> scratch;  // one line resampled across, columns [taps.begin, taps.end)
    std::vector<float> white;    // the same for a white line
    std::vector<uint8_t> bytes;  // one finished virtual row

    // A shrinking y: target rows still gathering source lines (at most two
    // at a time, as one source line covers less than a target row).
    struct Gathering {
        int64_t row = -1;
        float weight = 0;
        std::vector<float> sum;
    };
    std::array<Gathering, 3> gathering;

    // A growing y: the last two source lines and the next target row.
    std::vector<float> lineA, lineB;
    const float* previous = nullptr;
    const float* current = nullptr;
    uint32_t nextRow = 0;

    ~State() { std::free(image); }

    size_t Columns() const { return taps.end - taps.begin; }

    void Resample(const uint8_t* client, float* out) {
        ToRgb(client, width, space, bytesPerSample, rgb.data());
        for (uint32_t k = 0; k < Columns(); ++k) {
            float r = 0, g = 0, b = 0;
            for (uint32_t n = taps.first[k]; n < taps.first[k + 1]; ++n) {
                const uint8_t* px = rgb.data() + static_cast<size_t>(taps.source[n]) * 3;
                const float w = taps.weight[n];
                r += w * px[0];
                g += w * px[1];
                b += w * px[2];
            }
            const float paper = taps.white[k] * 255.0f;
            out[k * 3] = r + paper;
            out[k * 3 + 1] = g + paper;
            out[k * 3 + 2] = b + paper;
        }
    }

    // Virtual row d (values of columns [taps.begin, taps.end)) into the image.
    void Place(uint32_t d, const float* values) {
        const size_t n = Columns() * 3;
        for (size_t k = 0; k < n; ++k) bytes[k] = ToByte(values[k]);
        if (!turned) {
            std::memcpy(image + static_cast<size_t>(targetHeight - 1 - d) * stride + static_cast<size_t>(taps.begin) * 3,
                        bytes.data(), n);
            return;
        }
        // Virtual column v is the image's (bottom-up) row v; virtual row d
        // is the target's column d.
        for (uint32_t k = 0; k < Columns(); ++k)
            std::memcpy(image + static_cast<size_t>(taps.begin + k) * stride + static_cast<size_t>(d) * 3,
                        bytes.data() + k * 3, 3);
    }

    // -- shrinking y: each source line adds to the one or two target rows it
    // covers, by how much of them it covers; a row is finished once the
    // lines have passed it, and what no line covered is white.
    void Finish(Gathering& g) {
        const float paper = std::max(1 - g.weight, 0.0f) * 255.0f;
        for (float& v : g.sum) v += paper;
        Place(static_cast<uint32_t>(g.row), g.sum.data());
        g.row = -1;
    }

    void FinishBelow(int64_t row) {
        // Lowest first, for the writes' sake only: rows are independent.
        for (;;) {
            Gathering* lowest = nullptr;
            for (Gathering& g : gathering)
                if (g.row >= 0 && g.row < row && (lowest == nullptr || g.row < lowest->row)) lowest = &g;
            if (lowest == nullptr) return;
            Finish(*lowest);
        }
    }

    Gathering& Row(int64_t row) {
        for (Gathering& g : gathering)
            if (g.row == row) return g;
        for (Gathering& g : gathering)
            if (g.row < 0) {
                g.row = row;
                g.weight = 0;
                std::fill(g.sum.begin(), g.sum.end(), 0.0f);
                return g;
            }
        FinishBelow(row);  // cannot happen with a scale below 1; stay safe
        return Row(row);
    }

    void Gather(uint32_t i, const float* line) {
        const double p = y.offset + i * y.scale, q = y.offset + (i + 1.0) * y.scale;
        const int64_t low = static_cast<int64_t>(std::floor(p));
        FinishBelow(low);
        const int64_t high = std::min<int64_t>(static_cast<int64_t>(std::ceil(q)) - 1, int64_t{y.targets} - 1);
        for (int64_t d = std::max<int64_t>(low, 0); d <= high; ++d) {
            const float w = static_cast<float>(std::min(q, d + 1.0) - std::max(p, static_cast<double>(d)));
            if (w <= 0) continue;
            Gathering& g = Row(d);
            g.weight += w;
            for (size_t k = 0; k < g.sum.size(); ++k) g.sum[k] += w * line[k];
        }
    }

    // -- growing y: a target row is made once both its source lines are in.
    void Interpolate(uint32_t i, const float* line) {
        previous = current;
        current = line;
        std::vector<float>& out = scratch;
        while (nextRow < y.targets) {
            uint32_t i0;
            float t;
            if (!Neighbours(y, nextRow, i0, t)) {
                // Above the page: white; below it: white from here on.
                if ((nextRow + 0.5 - y.offset) / y.scale < 0) {
                    ++nextRow;
                    continue;
                }
                nextRow = y.targets;
                return;
            }
            if ((t > 0 ? i0 + 1 : i0) > i) return;
            if (t > 0) {
                for (size_t k = 0; k < out.size(); ++k) out[k] = previous[k] * (1 - t) + current[k] * t;
                Place(nextRow, out.data());
            } else {
                Place(nextRow, i0 == i ? current : previous);
            }
            ++nextRow;
        }
    }

    void Take(uint32_t i, const uint8_t* client) {
        if (y.scale < 1) {
            if (client == nullptr) return;  // a missing line adds nothing: it is white
            Resample(client, scratch.data());
            Gather(i, scratch.data());
            return;
        }
        if (client == nullptr) {
            Interpolate(i, white.data());
            return;
        }
        std::vector<float>& into = current == lineA.data() ? lineB : lineA;
        Resample(client, into.data());
        Interpolate(i, into.data());
    }
};

std::string PageNormalizer::Refusal(const cups_page_header2_t& client) {
    const uint32_t space = RasterPage::FieldNumber(client.cupsColorSpace);
    const uint32_t order = RasterPage::FieldNumber(client.cupsColorOrder);
    const std::string size = std::to_string(client.cupsWidth) + " x " + std::to_string(client.cupsHeight);
    if (client.cupsWidth == 0 || client.cupsHeight == 0) return "the page has no pixels (" + size + ")";
    if (client.cupsWidth > kMaxSide || client.cupsHeight > kMaxSide)
        return "the page of " + size + " pixels is larger than " + std::to_string(kMaxSide) + " pixels a side";
    const int channels = Channels(space);
    if (channels == 0)
        return "the page's colour space (" + std::to_string(space) +
               ") is not grey, black, RGB, sRGB, Adobe RGB or CMYK";
    if (client.cupsBitsPerColor != 8 && client.cupsBitsPerColor != 16)
        return "the page has " + std::to_string(client.cupsBitsPerColor) +
               " bits per colour; only 8 and 16 can be printed";
    if (order != CUPS_ORDER_CHUNKED)
        return "the page's colours are not interleaved pixel by pixel (colour order " + std::to_string(order) + ")";
    const uint32_t bitsPerPixel = static_cast<uint32_t>(channels) * client.cupsBitsPerColor;
    if (client.cupsBitsPerPixel != bitsPerPixel)
        return "the page has " + std::to_string(client.cupsBitsPerPixel) + " bits per pixel for " +
               std::to_string(channels) + " colours of " + std::to_string(client.cupsBitsPerColor) + " bits";
    if (static_cast<uint64_t>(client.cupsBytesPerLine) * 8 != uint64_t{client.cupsWidth} * bitsPerPixel)
        return "the page's lines of " + std::to_string(client.cupsBytesPerLine) + " bytes do not hold " +
               std::to_string(client.cupsWidth) + " pixels of " + std::to_string(bitsPerPixel) + " bits";
    const uint32_t xRes = client.HWResolution[0], yRes = client.HWResolution[1];
    if (xRes == 0 || yRes == 0 || xRes > kMaxDpi || yRes > kMaxDpi)
        return "the page's resolution of " + std::to_string(xRes) + " x " + std::to_string(yRes) +
               " dpi is not between 1 and " + std::to_string(kMaxDpi) + " dpi";
    return {};
}

PageNormalizer::PageNormalizer(const cups_page_header2_t& client, const PageTarget& target) {
    if (!Refusal(client).empty() || target.width == 0 || target.height == 0 || target.width > kMaxSide ||
        target.height > kMaxSide || target.xDpi == 0 || target.yDpi == 0 || target.xDpi > kMaxDpi ||
        target.yDpi > kMaxDpi)
        return;
    placement_ = PlacePage(client.cupsWidth, client.cupsHeight, client.HWResolution[0], client.HWResolution[1], target);

    auto state = std::unique_ptr<State>(new (std::nothrow) State);
    if (state == nullptr) return;
    State& s = *state;
    s.width = client.cupsWidth;
    s.height = client.cupsHeight;
    s.space = RasterPage::FieldNumber(client.cupsColorSpace);
    s.bytesPerSample = client.cupsBitsPerColor / 8;
    s.targetWidth = target.width;
    s.targetHeight = target.height;
    s.turned = placement_.turned;
    s.stride = RasterPage::Stride(target.width);

    // White pixels, zero padding: what RasterPage's zeroed image holds
    // after every line is placed.
    const size_t pixelBytes = static_cast<size_t>(target.width) * 3;
    s.image = static_cast<uint8_t*>(std::malloc(s.stride * target.height));
    if (s.image == nullptr) return;
    for (uint32_t row = 0; row < target.height; ++row) {
        std::memset(s.image + row * s.stride, 0xFF, pixelBytes);
        std::memset(s.image + row * s.stride + pixelBytes, 0, s.stride - pixelBytes);
    }

    const bool rgb8 = (s.space == CUPS_CSPACE_RGB || s.space == CUPS_CSPACE_SRGB) && s.bytesPerSample == 1;
    s.identity = rgb8 && !placement_.turned && placement_.left == 0 && placement_.top == 0 &&
                 placement_.width == target.width && placement_.height == target.height &&
                 client.cupsWidth == target.width && client.cupsHeight == target.height;
    if (!s.identity) {
        if (!placement_.turned) {
            s.x = {client.cupsWidth, target.width, static_cast<double>(placement_.left),
                   placement_.width / client.cupsWidth};
            s.y = {client.cupsHeight, target.height, static_cast<double>(placement_.top),
                   placement_.height / client.cupsHeight};
        } else {
            // The client's left edge goes to the bottom of the target, its
            // top edge to the target's left.
            s.x = {client.cupsWidth, target.height, target.height - (placement_.top + placement_.height),
                   placement_.height / client.cupsWidth};
            s.y = {client.cupsHeight, target.width, static_cast<double>(placement_.left),
                   placement_.width / client.cupsHeight};
        }
        try {
            s.taps = BuildTaps(s.x);
            const size_t values = s.Columns() * 3;
            s.rgb.resize(static_cast<size_t>(client.cupsWidth) * 3);
            s.scratch.resize(values);
            s.white.assign(values, 255.0f);
            s.bytes.resize(values);
            if (s.y.scale < 1) {
                for (State::Gathering& g : s.gathering) g.sum.resize(values);
            } else {
                s.lineA.resize(values);
                s.lineB.resize(values);
            }
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    state_ = std::move(state);
}

PageNormalizer::~PageNormalizer() = default;

void PageNormalizer::AddLine(uint32_t y, const uint8_t* line) {
    if (state_ == nullptr || state_->image == nullptr || y < state_->next || y >= state_->height) return;
    State& s = *state_;
    if (s.identity) {
        RasterPage::PlaceLine(s.image, s.width, s.height, y, line, false);
    } else if (s.Columns() > 0) {
        for (uint32_t missing = s.next; missing < y; ++missing) s.Take(missing, nullptr);
        s.Take(y, line);
    }
    s.next = y + 1;
}

uint8_t* PageNormalizer::TakeImage() {
    if (state_ == nullptr || state_->image == nullptr) return nullptr;
    State& s = *state_;
    if (!s.identity && s.Columns() > 0) {
        if (s.y.scale < 1) {
            s.FinishBelow(std::numeric_limits<int64_t>::max());
        } else {
            for (uint32_t missing = s.next; missing < s.height && s.nextRow < s.y.targets; ++missing)
                s.Take(missing, nullptr);
        }
        s.next = s.height;
    }
    uint8_t* image = s.image;
    s.image = nullptr;
    return image;
}

}  // namespace printerapp
