/*
 * Tests the device ID helpers: picking the model out of a device ID string, decoding a reply that
 * starts with a two-byte length prefix, and checking and cutting UTF-8. WithLength builds the
 * prefixed replies that the length tests feed to DeviceIdText and AnnouncedDeviceIdLength.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceId.h"

namespace {

// The prefix is big-endian and counts its own two bytes, so "MDL:ZQ;" gives 0x00 0x09 and 9 bytes
// in all. A nonzero announced value changes only the prefix; the body is still just id's bytes.
std::vector<uint8_t> WithLength(const std::string& id, size_t announced = 0) {
    const size_t length = announced ? announced : id.size() + 2;
    std::vector<uint8_t> reply(id.size() + 2);
    reply[0] = static_cast<uint8_t>(length >> 8);
    reply[1] = static_cast<uint8_t>(length);
    std::copy(id.begin(), id.end(), reply.begin() + 2);
    return reply;
}

TEST(DeviceId, ModelKeysAndTrimming) {
    struct Case {
        const char* id;
        const char* model;  // null: none
    } cases[] = {
        {"MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;", "ZQ"},
        {"MFG:K;MODEL:ZQ-2;", "ZQ-2"},
        {"mdl: ZQ ;", "ZQ"},                  // key at the start: the value is trimmed
        {" mdl: ZQ;", " ZQ"},                 // trimmed element: the rest is taken as it is
        {"MODEL:First;MDL:Second;", "First"},  // whichever element comes first
        {"MDL:;MODEL:x", ""},                 // an empty model is still a model
        {"MFG:K;CMD:KGP;", nullptr},
        {"", nullptr},
        {"MDLX:ZQ;", nullptr},
    };
    // Only the MDL or MODEL element counts, so "MDLX" does not match. The key matches in any case,
    // and the first such element wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto model = ModelFromDeviceId(c.id);
        // ASSERT stops the case before a missing model could be dereferenced.
        ASSERT_EQ(model.has_value(), c.model != nullptr);
        if (model) {
            EXPECT_EQ(*model, c.model);
        }
    }
}

TEST(DeviceId, ReplyLengthPrefix) {
    const auto normal = WithLength("MDL:ZQ;");
    EXPECT_EQ(DeviceIdText(normal.data(), normal.size()), "MDL:ZQ;");
    // 9 is the 7 text bytes plus the 2 prefix bytes.
    EXPECT_EQ(AnnouncedDeviceIdLength(normal.data(), normal.size()), 9u);

    // A reply that holds only the prefix gives no text, and so does a buffer shorter than the
    // prefix.
    const auto tooShort = WithLength("", 2);
    EXPECT_FALSE(DeviceIdText(tooShort.data(), tooShort.size()));
    EXPECT_FALSE(DeviceIdText(normal.data(), 1));
    // Only the bytes that came back are used, whatever the length says.
    const auto truncated = WithLength("MDL:ZQ;", 200);
    EXPECT_EQ(DeviceIdText(truncated.data(), truncated.size()), "MDL:ZQ;");
    // The announced value is reported as sent (200), even though only 9 bytes arrived.
    EXPECT_EQ(AnnouncedDeviceIdLength(truncated.data(), truncated.size()), 200u);

    const auto notUtf8 = WithLength("MDL:\xFF\xFE;");
    EXPECT_FALSE(DeviceIdText(notUtf8.data(), notUtf8.size()));
}

TEST(DeviceId, Utf8) {
    EXPECT_TRUE(IsValidUtf8("ZQ \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8"));
    // Each string breaks UTF-8 in a different way: a cut lead byte, an overlong form, a surrogate,
    // a value above the range, a lone continuation byte, or a cut three-byte character.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xE2\x82"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    // A limit of 3 would split the two-byte é at bytes 2 and 3, so the cut falls back to 2.
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");  // never half a character
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
    EXPECT_EQ(CutUtf8(std::string(200, 'm'), 127).size(), 127u);
}

}  // namespace
