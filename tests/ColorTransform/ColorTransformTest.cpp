// Colour matching: the filter's ColorTransform module over the colour layer,
// and the ICC profiles the build generates (ZQ_PROFILE_DIR). Converted
// values are checked against transicc, Little CMS's own reference
// calculator (ZQ_TRANSICC_PATH).
#include "ColorTransform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ColorManagement.h"
#include "TempDir.h"

namespace {

using testsupport::TempDir;

std::string ProfilePath(const std::string& name) { return std::string(ZQ_PROFILE_DIR) + "/" + name; }

struct TransformDeleter {
    void operator()(ColorManagement::Transform* t) const { releaseTransform(t); }
};
using TransformPtr = std::unique_ptr<ColorManagement::Transform, TransformDeleter>;

TransformPtr TransformTo(const std::string& profileName) {
    return TransformPtr(get_colord_transform_func(ProfilePath(profileName).c_str()));
}

using Rgb = std::array<int, 3>;

// The colours as one picture row, converted by the filter's call.
std::vector<Rgb> Convert(const ColorManagement::Transform* transform, const std::vector<Rgb>& colours) {
    const int width = static_cast<int>(colours.size());
    const int bytesPerLine = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> row(bytesPerLine);
    for (int i = 0; i < width; ++i)
        for (int c = 0; c < 3; ++c) row[i * 3 + c] = static_cast<uint8_t>(colours[i][c]);
    EXPECT_TRUE(ConvertPicture(transform, row.data(), width, 1, bytesPerLine));
    std::vector<Rgb> result(width);
    for (int i = 0; i < width; ++i)
        for (int c = 0; c < 3; ++c) result[i][c] = row[i * 3 + c];
    return result;
}

Rgb ConvertOne(const ColorManagement::Transform* transform, const Rgb& colour) { return Convert(transform, {colour})[0]; }

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

// transicc from sRGB into the profile, perceptual (the header intent of both
// profiles), without precalculation (-c0): the exact floating-point result.
// Unbounded values are clamped and rounded as an 8-bit result would be.
std::vector<Rgb> TransiccColours(const std::string& profile, const std::vector<Rgb>& colours) {
    TempDir dir;
    std::ostringstream input;
    for (const Rgb& c : colours) input << c[0] << ' ' << c[1] << ' ' << c[2] << '\n';
    const std::string inputFile = dir.Write("colours.txt", input.str());
    const std::string command = ShellQuoted(ZQ_TRANSICC_PATH) + " -n -c0 -t0 -i '*sRGB' -o " + ShellQuoted(profile) +
                                " < " + ShellQuoted(inputFile) + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (::pclose(pipe) != 0) return {};

    std::istringstream lines(output);
    std::vector<Rgb> result;
    double r, g, b;
    while (lines >> r >> g >> b) {
        Rgb rgb;
        const double values[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(std::clamp(values[c], 0.0, 255.0)));
        result.push_back(rgb);
    }
    return result;
}

// Everything written to file descriptor 2 between construction and Finish().
class StderrCapture {
public:
    explicit StderrCapture(const std::string& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    std::string Finish() {
        Restore();
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string file_;
    int saved_ = -1;
};

void PrintLcmsMessage(cmsContext, cmsUInt32Number, const char* text) { std::fprintf(stderr, "lcms: %s\n", text); }

// While alive, Little CMS's process-wide error handler prints to stderr, as
// another part of a program could have set it. Only diagnostics kept in a
// context of the colour layer's own then stay off stderr.
struct LoudLcms {
    LoudLcms() { cmsSetLogErrorHandler(PrintLcmsMessage); }
    ~LoudLcms() { cmsSetLogErrorHandler(nullptr); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// Paths that give no transform: the picture goes unmatched, and the filter
// prints nothing about it.

struct UnusableProfile {
    const char* name;
    // The path to try, made in a fresh folder; nullopt for a null pointer.
    std::function<std::optional<std::string>(const TempDir&)> make;
};

void PrintTo(const UnusableProfile& p, std::ostream* os) { *os << p.name; }

class NoTransform : public ::testing::TestWithParam<UnusableProfile> {};

TEST_P(NoTransform, IsNullAndPrintsNothing) {
    TempDir dir;
    const std::optional<std::string> path = GetParam().make(dir);
    LoudLcms loud;
    StderrCapture capture(dir.File("stderr.txt"));
    ColorManagement::Transform* transform = get_colord_transform_func(path ? path->c_str() : nullptr);
    const std::string printed = capture.Finish();
    EXPECT_EQ(transform, nullptr);
    releaseTransform(transform);
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NoTransform,
    ::testing::Values(
        UnusableProfile{"NullPath", [](const TempDir&) { return std::optional<std::string>(); }},
        UnusableProfile{"EmptyPath", [](const TempDir&) { return std::optional<std::string>(""); }},
        UnusableProfile{"MissingFile", [](const TempDir& d) { return std::optional(d.File("absent.icc")); }},
        UnusableProfile{"Directory", [](const TempDir& d) { return std::optional(d.path().string()); }},
        UnusableProfile{"EmptyFile", [](const TempDir& d) { return std::optional(d.Write("empty.icc", "")); }},
        UnusableProfile{"TextFile",
                        [](const TempDir& d) {
                            std::string text;
                            for (int i = 0; i < 8; ++i) text += "This file holds notes, not a colour profile.\n";
                            return std::optional(d.Write("notes.icc", text));
                        }},
        // A real header whose tag table is cut off.
        UnusableProfile{"TruncatedProfile",
                        [](const TempDir& d) {
                            return std::optional(d.Write("cut.icc", ReadFile(ProfilePath("ZQ_0100.icc")).substr(0, 140)));
                        }},
        // A valid ICC profile, but grey: it cannot give RGB printer values.
        UnusableProfile{"GrayProfile",
                        [](const TempDir& d) {
                            const std::string path = d.File("gray.icc");
                            cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
                            cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), curve);
                            cmsSaveProfileToFile(gray, path.c_str());
                            cmsCloseProfile(gray);
                            cmsFreeToneCurve(curve);
                            return std::optional(path);
                        }}),
    [](const ::testing::TestParamInfo<UnusableProfile>& info) { return std::string(info.param.name); });

// A FIFO named as the profile: opening it for reading would wait for a
// writer that never comes, and the job with it.
TEST(NoTransformFifo, ReturnsAtOnceInsteadOfWaitingForAWriter) {
    TempDir dir;
    const std::string path = dir.File("pipe.icc");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::promise<ColorManagement::Transform*> done;
    std::future<ColorManagement::Transform*> result = done.get_future();
    std::thread caller([&] { done.set_value(get_colord_transform_func(path.c_str())); });
    const bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked open go on: a writer that leaves at once gives it end-of-file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    caller.join();
    EXPECT_TRUE(returned) << "waited on the FIFO";
    ColorManagement::Transform* transform = result.get();
    EXPECT_EQ(transform, nullptr);
    releaseTransform(transform);
}

// The check above can only fail if the capture sees what Little CMS prints
// outside the colour layer.
TEST(NoTransformControl, CaptureSeesLcmsMessagesOutsideTheLayer) {
    TempDir dir;
    const std::string notes = dir.Write("notes.icc", std::string(200, 'x'));
    LoudLcms loud;
    StderrCapture capture(dir.File("stderr.txt"));
    cmsHPROFILE profile = cmsOpenProfileFromFile(notes.c_str(), "r");
    const std::string printed = capture.Finish();
    EXPECT_EQ(profile, nullptr);
    EXPECT_NE(printed.find("lcms:"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The generated profiles.

struct GeneratedProfile {
    const char* file;
    const char* description;
};

void PrintTo(const GeneratedProfile& p, std::ostream* os) { *os << p.file; }

class GeneratedProfiles : public ::testing::TestWithParam<GeneratedProfile> {};

std::string TextTag(cmsHPROFILE profile, cmsTagSignature tag) {
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, tag));
    if (mlu == nullptr) return "<missing>";
    char text[256] = {};
    cmsMLUgetASCII(mlu, "en", "US", text, sizeof text);
    return text;
}

TEST_P(GeneratedProfiles, AreRgbPrinterProfilesWithPerceptualIntentAndD50White) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(ProfilePath(GetParam().file).c_str(), "r");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigOutputClass);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(profile), cmsSigXYZData);
    EXPECT_EQ(cmsGetHeaderRenderingIntent(profile), static_cast<cmsUInt32Number>(INTENT_PERCEPTUAL));
    EXPECT_TRUE(cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT));
    EXPECT_EQ(TextTag(profile, cmsSigProfileDescriptionTag), GetParam().description);
    EXPECT_EQ(TextTag(profile, cmsSigCopyrightTag), "Copyright KESTRAD SYSTEMS");
    const auto* white = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
    ASSERT_NE(white, nullptr);
    EXPECT_NEAR(white->X, cmsD50_XYZ()->X, 1e-3);
    EXPECT_NEAR(white->Y, cmsD50_XYZ()->Y, 1e-3);
    EXPECT_NEAR(white->Z, cmsD50_XYZ()->Z, 1e-3);
    cmsCloseProfile(profile);
}

INSTANTIATE_TEST_SUITE_P(Build, GeneratedProfiles,
                         ::testing::Values(GeneratedProfile{"ZQ_0100.icc", "KESTRAD SYSTEMS ZQ"},
                                           GeneratedProfile{"test-strong.icc", "KESTRAD SYSTEMS ZQ strong test profile"}),
                         [](const ::testing::TestParamInfo<GeneratedProfile>& info) {
                             return info.index == 0 ? std::string("Shipped") : std::string("StrongTest");
                         });

// ---------------------------------------------------------------------------
// What the conversion does to colours.

const Rgb kWhite{255, 255, 255};
const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kSkin{224, 172, 138};

class MatchesTransicc : public ::testing::TestWithParam<const char*> {};

// transicc works in floating point, one colour at a time; the filter's 8-bit
// transform runs on Little CMS's precomputed 8-bit tables and fixed-point
// matrix, whose rounding may land one step away from the rounded float
// result. More than one step would mean a different conversion.
TEST_P(MatchesTransicc, WithinOneStepPerChannel) {
    const std::vector<Rgb> colours = {kWhite,  {0, 0, 0}, {128, 128, 128}, {200, 200, 200}, kRed,
                                      kGreen,  kBlue,     {0, 255, 255},   kSkin,           {90, 140, 60}};
    TransformPtr transform = TransformTo(GetParam());
    ASSERT_NE(transform, nullptr);
    const std::vector<Rgb> ours = Convert(transform.get(), colours);
    const std::vector<Rgb> reference = TransiccColours(ProfilePath(GetParam()), colours);
    ASSERT_EQ(reference.size(), colours.size()) << "transicc gave no usable output";
    for (size_t i = 0; i < colours.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ours[i][c], reference[i][c], 1)
                << "colour " << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Build, MatchesTransicc, ::testing::Values("ZQ_0100.icc", "test-strong.icc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("Shipped") : std::string("StrongTest");
                         });

// A printer profile whose tables differ per rendering intent, so that the
// intent a transform used shows in its result: it maps the (normalised) Lab
// of the connection space to RGB straight for perceptual, with red and blue
// swapped for relative colorimetric, and with all three rotated for
// saturation. The header names headerIntent.
std::string WriteIntentProfile(const TempDir& dir, cmsUInt32Number headerIntent) {
    const cmsTagSignature tags[3] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag};
    const cmsFloat64Number matrices[3][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 0, 1, 0, 1, 0, 1, 0, 0},
        {0, 1, 0, 0, 0, 1, 1, 0, 0},
    };
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, headerIntent);
    for (int i = 0; i < 3; ++i) {
        cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrices[i], nullptr));
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsWriteTag(profile, tags[i], lut);
        cmsPipelineFree(lut);
    }
    const std::string path = dir.File("intents-" + std::to_string(headerIntent) + ".icc");
    cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
    return path;
}

// What Little CMS gives from sRGB into the profile with one intent throughout.
std::vector<Rgb> ConvertWithIntent(const std::string& profilePath, cmsUInt32Number intent,
                                   const std::vector<Rgb>& colours) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE printer = cmsOpenProfileFromFile(profilePath.c_str(), "r");
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_RGB_8, intent, 0);
    std::vector<Rgb> result;
    if (transform != nullptr) {
        for (const Rgb& c : colours) {
            const uint8_t in[3] = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
            uint8_t out[3];
            cmsDoTransform(transform, in, out, 1);
            result.push_back({out[0], out[1], out[2]});
        }
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(printer);
    cmsCloseProfile(srgb);
    return result;
}

TEST(HeaderIntent, PrinterProfileRendersWithTheIntentInItsOwnHeader) {
    // sRGB's header says perceptual; the printer profile's header decides
    // which of its tables is used.
    TempDir dir;
    const std::vector<Rgb> colours = {kRed, kGreen, kBlue, kSkin};
    for (cmsUInt32Number intent : {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION}) {
        SCOPED_TRACE("header intent " + std::to_string(intent));
        const std::string path = WriteIntentProfile(dir, intent);
        TransformPtr transform(get_colord_transform_func(path.c_str()));
        ASSERT_NE(transform, nullptr);
        const std::vector<Rgb> ours = Convert(transform.get(), colours);
        for (cmsUInt32Number other : {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION}) {
            const std::vector<Rgb> expected = ConvertWithIntent(path, other, colours);
            ASSERT_EQ(expected.size(), colours.size());
            if (other == intent)
                EXPECT_EQ(ours, expected);
            else
                EXPECT_NE(ours, expected) << "also matches intent " << other;
        }
    }
}

int LargestChannelChange(const Rgb& a, const Rgb& b) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(a[c] - b[c]));
    return largest;
}

TEST(MatchingEffect, StrongProfileMovesSaturatedColoursWhileWhiteStaysPaper) {
    TransformPtr strong = TransformTo("test-strong.icc");
    ASSERT_NE(strong, nullptr);
    for (const Rgb& colour : {kRed, kGreen, kBlue, kSkin})
        EXPECT_GT(LargestChannelChange(ConvertOne(strong.get(), colour), colour), 10)
            << colour[0] << "," << colour[1] << "," << colour[2];

    // White is the paper in every profile of ours: no dye at all.
    TransformPtr shipped = TransformTo("ZQ_0100.icc");
    ASSERT_NE(shipped, nullptr);
    for (const ColorManagement::Transform* t : {strong.get(), shipped.get()})
        for (int value : ConvertOne(t, kWhite)) EXPECT_GE(value, 250);
}

// ---------------------------------------------------------------------------
// Pictures as the filter holds them: rows padded to a multiple of 4 bytes.

std::vector<uint8_t> PatternedPicture(int width, int height, int bytesPerLine, uint8_t padding) {
    std::vector<uint8_t> data(static_cast<size_t>(bytesPerLine) * height, padding);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            // Runs of equal pixels as well as changing ones.
            if (x % 9 != 3) seed = seed * 1103515245u + 12345u;
            data[static_cast<size_t>(y) * bytesPerLine + x] = static_cast<uint8_t>(seed >> 16);
        }
    return data;
}

TEST(ConvertPicture, ConvertsEveryPixelAndLeavesRowPaddingAlone) {
    // 5 pixels of 3 bytes: 15 bytes, one padding byte per 16-byte row, and
    // guard bytes after the picture.
    constexpr int kWidth = 5, kHeight = 3, kBytesPerLine = 16, kGuard = 8;
    constexpr uint8_t kMarker = 0xA5;
    std::vector<uint8_t> picture = PatternedPicture(kWidth, kHeight, kBytesPerLine, kMarker);
    const std::vector<uint8_t> original = picture;
    picture.insert(picture.end(), kGuard, kMarker);

    TransformPtr transform = TransformTo("test-strong.icc");
    ASSERT_NE(transform, nullptr);
    ASSERT_TRUE(ConvertPicture(transform.get(), picture.data(), kWidth, kHeight, kBytesPerLine));

    for (int y = 0; y < kHeight; ++y) {
        const size_t row = static_cast<size_t>(y) * kBytesPerLine;
        EXPECT_EQ(picture[row + kBytesPerLine - 1], kMarker) << "padding of row " << y;
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* before = &original[row + x * 3];
            const Rgb alone = ConvertOne(transform.get(), {before[0], before[1], before[2]});
            const uint8_t* after = &picture[row + x * 3];
            EXPECT_EQ((Rgb{after[0], after[1], after[2]}), alone) << "pixel " << x << "," << y;
        }
    }
    for (int i = 0; i < kGuard; ++i) EXPECT_EQ(picture[original.size() + i], kMarker) << "after the picture";
}

TEST(ConvertPicture, InPlaceGivesWhatSeparateBuffersGive) {
    constexpr int kWidth = 37, kHeight = 23, kBytesPerLine = 112;
    const std::vector<uint8_t> source = PatternedPicture(kWidth, kHeight, kBytesPerLine, 0);
    TransformPtr transform = TransformTo("ZQ_0100.icc");
    ASSERT_NE(transform, nullptr);

    std::vector<uint8_t> separate = source;  // same padding as the in-place picture
    ASSERT_TRUE(ColorManagement::TransformConvert(transform.get(), kWidth, kHeight, separate.data(), kBytesPerLine,
                                                  source.data(), kBytesPerLine));
    std::vector<uint8_t> inPlace = source;
    ASSERT_TRUE(ConvertPicture(transform.get(), inPlace.data(), kWidth, kHeight, kBytesPerLine));
    EXPECT_EQ(inPlace, separate);
    EXPECT_NE(inPlace, source);
}

TEST(ConvertPicture, RefusesUnusableArgumentsAndLeavesThePictureAsItWas) {
    constexpr int kWidth = 5, kHeight = 3, kBytesPerLine = 16;
    TransformPtr transform = TransformTo("test-strong.icc");
    ASSERT_NE(transform, nullptr);
    struct Case {
        const char* name;
        bool withTransform;
        int width, height, bytesPerLine;
    };
    const Case cases[] = {
        {"no transform", false, kWidth, kHeight, kBytesPerLine},
        {"negative width", true, -kWidth, kHeight, kBytesPerLine},
        {"negative height", true, kWidth, -kHeight, kBytesPerLine},
        {"rows shorter than the pixels", true, kWidth, kHeight, kWidth * 3 - 1},
        {"negative stride", true, kWidth, kHeight, -kBytesPerLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> picture = PatternedPicture(kWidth, kHeight, kBytesPerLine, 0xA5);
        const std::vector<uint8_t> original = picture;
        EXPECT_FALSE(ConvertPicture(c.withTransform ? transform.get() : nullptr, picture.data(), c.width, c.height,
                                    c.bytesPerLine));
        EXPECT_EQ(picture, original);
    }
    EXPECT_FALSE(ConvertPicture(transform.get(), nullptr, kWidth, kHeight, kBytesPerLine));
}

}  // namespace
