/*
 * Checks the framing of uninstall messages: a frame is the magic KZQU, a version byte, a kind
 * byte, a two-byte length and the payload. IsRequest accepts only the exact bytes of
 * EncodeRequest(), with nothing before, after or missing. DecodeAnswer gives a value only for a
 * single well-formed answer frame and nullopt for anything else.
 */
#include "UninstallMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Takes the length as raw bytes so a case can make it disagree with the payload; the s suffix on
// arguments like "\0\x09"s keeps the leading NUL, where a plain literal would end.
std::string Frame(std::string_view version, char kind, std::string_view length, std::string_view payload) {
    return "KZQU"s + std::string(version) + kind + std::string(length) + std::string(payload);
}

TEST(UninstallMessage, OnlyExactlyOneWellFormedRequestIsARequest) {
    const std::string request = uninstall::EncodeRequest();
    // The length is written high byte first: 0 then 9, for the nine bytes of "Uninstall".
    EXPECT_EQ(request, Frame("\1", 'R', "\0\x09"s, "Uninstall"));
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"the request", request, true},
        {"nothing", "", false},
        {"header only", request.substr(0, 8), false},
        {"one byte short", request.substr(0, request.size() - 1), false},
        {"one byte more", request + "x", false},
        {"two requests", request + request, false},
        {"a byte before it", "\n" + request, false},
        {"another version", Frame("\2", 'R', "\0\x09"s, "Uninstall"), false},
        {"version 0", Frame("\0"s, 'R', "\0\x09"s, "Uninstall"), false},
        {"an answer", uninstall::EncodeAnswer(true), false},
        {"length larger than the payload", Frame("\1", 'R', "\0\x0a"s, "Uninstall"), false},
        {"length with a high byte", Frame("\1", 'R', "\1\x09"s, "Uninstall"), false},
        {"another payload of the same length", Frame("\1", 'R', "\0\x09"s, "uninstall"), false},
        {"another magic", "KZQV" + request.substr(4), false},
        {"text", "Uninstall\n", false},
        {"a long stream", std::string(100000, 'K'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(uninstall::IsRequest(c.bytes), c.accepted) << c.what;
}

TEST(UninstallMessage, AnswersCarryOneBooleanAndNothingElseDecodes) {
    EXPECT_EQ(uninstall::DecodeAnswer(uninstall::EncodeAnswer(true)), true);
    EXPECT_EQ(uninstall::DecodeAnswer(uninstall::EncodeAnswer(false)), false);
    const std::string yes = uninstall::EncodeAnswer(true);
    const std::string refused[] = {
        "",
        yes.substr(0, yes.size() - 1),
        yes + "\1",
        yes + yes,
        Frame("\1", 'A', "\0\x01"s, "\2"),
        Frame("\1", 'A', "\0\x01"s, "1"),
        Frame("\1", 'A', "\0\x02"s, "\1\1"),
        Frame("\2", 'A', "\0\x01"s, "\1"),
        uninstall::EncodeRequest(),
        "true\n",
    };
    for (const std::string& bytes : refused) EXPECT_EQ(uninstall::DecodeAnswer(bytes), std::nullopt) << testing::PrintToString(bytes);
}

}  // namespace
