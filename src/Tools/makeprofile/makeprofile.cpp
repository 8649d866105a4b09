// Writes an ICC printer profile of the ZQ with Little CMS, at build time.
//
//   makeprofile ZQ_0100 OUTPUT.icc       the profile the package installs
//   makeprofile test-strong OUTPUT.icc   a profile that moves colours far, for
//                                        tests that must see matching happen
//
// Both are RGB output-class ("prtr") profiles of the matrix/TRC kind: three
// primaries relative to the D50 paper white and one tone curve per channel.
// That form inverts exactly, so every sRGB colour has one device value and
// converting 8-bit pictures through it is fast. The header asks for the
// perceptual intent, and the media white point is D50: white paper is the
// profile's white, so sRGB white stays unprinted.
//
// The header's creation date is taken from SOURCE_DATE_EPOCH when that is
// set, so a packaged build writes the same bytes every time.
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Variant {
    const char* name;
    const char* description;
    // Chromaticities (x, y) of the red, green and blue colorants on the
    // paper, relative to D50.
    double primaries[3][2];
    // Tone curve, device value v (0..1) to relative luminance: a straight
    // toe up to toeEnd, above it ((v + offset) / (1 + offset))^gamma.
    double gamma;
    double offset;
    double toeEnd;
};

// The ZQ prints a gamut a little smaller than sRGB's in red and blue but
// reaching further into cyan and green, where dye inks outdo displays. Its
// tone response is slightly steeper than sRGB's, so mid-tones are sent a
// little lighter, as the dye transfer darkens them.
constexpr Variant kShipped = {
    "ZQ_0100",
    "KESTRAD SYSTEMS ZQ",
    {{0.6350, 0.3350}, {0.2750, 0.6150}, {0.1600, 0.0850}},
    2.45,
    0.055,
    0.04,
};

// Far from sRGB on purpose, for tests only: a much wider gamut, so that
// saturated sRGB colours land well inside it and move (a smaller one would
// clip them back onto its own primaries), and a flat tone curve that darkens
// every grey. A matched picture differs from the unmatched one at a glance.
constexpr Variant kStrongTest = {
    "test-strong",
    "KESTRAD SYSTEMS ZQ strong test profile",
    {{0.7000, 0.2900}, {0.1700, 0.7600}, {0.1400, 0.0500}},
    1.6,
    0.055,
    0.04,
};

constexpr const char* kCopyright = "Copyright KESTRAD SYSTEMS";

// Little CMS parametric curve type 4:
//   Y = (a·X + b)^g  for X >= d,   Y = c·X  for X < d.
// c is chosen so that both pieces meet at d and the curve stays continuous
// and monotonic, which its inverse (the PCS-to-device direction) relies on.
cmsToneCurve* BuildToneCurve(const Variant& v) {
    const double a = 1.0 / (1.0 + v.offset);
    const double b = v.offset / (1.0 + v.offset);
    const double d = v.toeEnd;
    const double c = std::pow(a * d + b, v.gamma) / d;
    const cmsFloat64Number params[5] = {v.gamma, a, b, c, d};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

bool WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (mlu == nullptr) return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

void StoreBE16(uint8_t* p, unsigned value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Bytes 24 to 35 of the header: year, month, day, hours, minutes, seconds (UTC).
bool SetCreationDate(std::vector<uint8_t>& bytes, const char* epochText) {
    char* end = nullptr;
    const long long epoch = std::strtoll(epochText, &end, 10);
    if (end == epochText || *end != '\0' || epoch < 0) return false;
    const std::time_t when = static_cast<std::time_t>(epoch);
    std::tm utc{};
    if (gmtime_r(&when, &utc) == nullptr) return false;
    const unsigned fields[6] = {static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
                                static_cast<unsigned>(utc.tm_mday),        static_cast<unsigned>(utc.tm_hour),
                                static_cast<unsigned>(utc.tm_min),         static_cast<unsigned>(utc.tm_sec)};
    for (int i = 0; i < 6; ++i) StoreBE16(&bytes[24 + 2 * i], fields[i]);
    return true;
}

std::vector<uint8_t> BuildProfile(const Variant& v) {
    const cmsCIExyY* white = cmsD50_xyY();
    const cmsCIExyYTRIPLE primaries = {
        {v.primaries[0][0], v.primaries[0][1], 1.0},
        {v.primaries[1][0], v.primaries[1][1], 1.0},
        {v.primaries[2][0], v.primaries[2][1], 1.0},
    };
    cmsToneCurve* curve = BuildToneCurve(v);
    if (curve == nullptr) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};

    // Colorants, tone curves, D50 media white point and an identity
    // chromatic adaptation, since the white is D50 already.
    cmsHPROFILE profile = cmsCreateRGBProfile(white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) return {};

    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    bool ok = WriteText(profile, cmsSigProfileDescriptionTag, v.description) &&
              WriteText(profile, cmsSigCopyrightTag, kCopyright) &&
              WriteText(profile, cmsSigDeviceMfgDescTag, "KESTRAD SYSTEMS") &&
              WriteText(profile, cmsSigDeviceModelDescTag, "ZQ");

    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (ok && cmsSaveProfileToMem(profile, nullptr, &size) && size >= 128) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

// Writes next to the target and renames, so that a failed run never leaves
// a half-written profile that the build would take as up to date.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s {%s|%s} OUTPUT.icc\n", argv[0], kShipped.name, kStrongTest.name);
        return 2;
    }
    const Variant* variant = nullptr;
    for (const Variant* v : {&kShipped, &kStrongTest})
        if (std::strcmp(argv[1], v->name) == 0) variant = v;
    if (variant == nullptr) {
        std::fprintf(stderr, "%s: unknown profile '%s'\n", argv[0], argv[1]);
        return 2;
    }

    std::vector<uint8_t> bytes = BuildProfile(*variant);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: cannot build the %s profile\n", argv[0], variant->name);
        return 1;
    }
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        if (!SetCreationDate(bytes, epoch)) {
            std::fprintf(stderr, "%s: SOURCE_DATE_EPOCH is not a number of seconds\n", argv[0]);
            return 1;
        }
    }
    if (!WriteFile(argv[2], bytes)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
