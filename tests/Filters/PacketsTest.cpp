#include <gtest/gtest.h>

#include <regex>

#include "PhotoPrinterDeviceZQ.h"
#include "TestSupport.h"

namespace {

using testsupport::MemoryOutput;
using testsupport::Summary;

using testsupport::Options;

// The control packets one print sends, for the job's options.
std::vector<std::string> ControlPackets(const std::string& optionText) {
    MemoryOutput out;
    DeviceEntry_ZQ entry(out.file());
    Options options(optionText);
    entry.SetResolution(options.count, options.list, nullptr);
    entry.SetMediaSize(options.count, options.list, nullptr);
    out.Take();
    EXPECT_TRUE(entry.SendCutterMode(options.count, options.list, nullptr));
    entry.SendOvercoatFinish(options.count, options.list, nullptr);
    EXPECT_TRUE(entry.SendPrintRetry(options.count, options.list, nullptr));
    EXPECT_TRUE(entry.SendPrintSpeed(options.count, options.list, nullptr));
    EXPECT_FALSE(entry.SendDecurl(options.count, options.list, nullptr));  // not on this model
    return Summary(out.Take());
}

TEST(PrintPackets, ControlPacketsFollowTheOptions) {
    struct Case {
        const char* options;
        const char* cutter;
        const char* overcoat;
        const char* retry;
        const char* speed;
    } cases[] = {
        {"", "00000000", "00000000", "00000001", "00000000"},
        {"PageSize=153x102mm Kgp2InchCut=Enable", "00000120", "00000000", "00000001", "00000000"},
        {"PageSize=153x204mm Kgp2InchCut=Enable", "00000120", "00000000", "00000001", "00000000"},
        {"PageSize=127x178mm Kgp2InchCut=Enable", "00000000", "00000000", "00000001", "00000000"},
        {"KgpOvercoatFinish=Matte", "00000000", "00000001", "00000001", "00000000"},
        {"KgpOvercoatFinish=FineMatte", "00000000", "00000021", "00000001", "00000000"},
        {"KgpOvercoatFinish=Luster", "00000000", "00000022", "00000001", "00000000"},
        {"KgpOvercoatFinish=Satin", "00000000", "00000000", "00000001", "00000000"},
        {"KgpPrintRetry=Disable", "00000000", "00000000", "00000000", "00000000"},
        {"KgpPrintRetry=disable", "00000000", "00000000", "00000001", "00000000"},
        {"Resolution=300x600dpi", "00000000", "00000000", "00000001", "00000010"},
        {"Resolution=300x600dpi KgpPrintSpeed=Enable", "00000000", "00000000", "00000001", "00000030"},
        {"Resolution=600x600dpi KgpPrintSpeed=Enable", "00000000", "00000000", "00000001", "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(ControlPackets(c.options), (std::vector<std::string>{
                                                 std::string("CNTRL CUTTER ") + c.cutter,
                                                 std::string("CNTRL OVERCOAT ") + c.overcoat,
                                                 std::string("CNTRL BUFFCNTRL ") + c.retry,
                                                 std::string("CNTRL PRINTSPEED ") + c.speed,
                                             }));
    }
}

// A model that accepts the optional packets, to check how they are formed.
class ClockAndDecurlModel : public DeviceEntry_ZQ {
public:
    using DeviceEntry_ZQ::DeviceEntry_ZQ;
    bool isSupportDecurl() override { return true; }
    bool isSupportSysTime() override { return true; }
};

TEST(PrintPackets, OptionalPacketsOfModelsThatAcceptThem) {
    for (const auto& [value, payload] : std::vector<std::pair<std::string, std::string>>{
             {"Enable", "010000000000"}, {"Disable", "000000000000"}, {"Other", "020000000000"}, {"", "020000000000"}}) {
        MemoryOutput out;
        ClockAndDecurlModel entry(out.file());
        Options options(value.empty() ? "" : "KgpDecurl=" + value);
        EXPECT_TRUE(entry.SendDecurl(options.count, options.list, nullptr));
        EXPECT_EQ(Summary(out.Take()), std::vector<std::string>{"CNTRL DECURL " + payload}) << value;
    }

    MemoryOutput out;
    ClockAndDecurlModel entry(out.file());
    EXPECT_TRUE(entry.SendSysTime());
    const std::string bytes = out.Take();
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes.substr(2, 22), "CNTRL SET_SYS_TIME    ");
    EXPECT_EQ(bytes.substr(24, 8), "00000016");
    EXPECT_TRUE(std::regex_match(bytes.substr(32, 14), std::regex("20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9][0-2][0-9][0-5][0-9][0-6][0-9]")))
        << bytes.substr(32, 14);
    EXPECT_EQ(bytes[46], '\r');
    EXPECT_EQ(bytes[47], '\0');

    MemoryOutput none;
    DeviceEntry_ZQ zq(none.file());
    EXPECT_FALSE(zq.SendSysTime());
    EXPECT_EQ(none.Take(), "");
}

TEST(PrintPackets, APrintIsMulticutPlanesAndStart) {
    MemoryOutput out;
    DeviceEntry_ZQ entry(out.file());
    Options options("PageSize=153x102mmx2");
    entry.SetMediaSize(options.count, options.list, nullptr);
    out.Take();

    // One picture uses the job's single-picture row even on a two-picture size.
    ASSERT_TRUE(entry.SendImageData(1));
    EXPECT_EQ(Summary(out.Take()), (std::vector<std::string>{"IMAGE MULTICUT 00000002", "IMAGE YPLANE 1920x1240",
                                                              "IMAGE MPLANE 1920x1240", "IMAGE CPLANE 1920x1240",
                                                              "CNTRL START"}));
    ASSERT_TRUE(entry.SendImageData(2));
    const std::string bytes = out.Take();
    EXPECT_EQ(Summary(bytes), (std::vector<std::string>{"IMAGE MULTICUT 00000012", "IMAGE YPLANE 1920x2498",
                                                         "IMAGE MPLANE 1920x2498", "IMAGE CPLANE 1920x2498",
                                                         "CNTRL START"}));
    // START is a bare 32-byte header with a blank length field.
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(bytes.size() - 32), std::string("\x1bPCNTRL START                   ", 32));
}

TEST(PrintPackets, AFailedPlaneWriteSendsNoStartAndKeepsThePictures) {
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
        DeviceEntry_ZQ entry(full);
        Options options("PageSize=153x102mm");
        entry.SetMediaSize(options.count, options.list, nullptr);
        std::vector<uint8_t> pixels(4 * 2 * 3 + 0, 0x40);
        _tagBITMAPHANDLE picture{};
        ASSERT_EQ(IL_CreateBitmap(&picture, sizeof picture, IL_MEMORY_USER, 4, 2, 24, IL_ORDER_BGR, nullptr,
                                  IL_ROWS_BOTTOM_UP, pixels.data(), 24),
                  IL_SUCCESS);
        entry.SetImageData(0, &picture);
        EXPECT_FALSE(entry.SendImageData(1));
        EXPECT_NE(entry.imageBuffer.Plane(0, 0).Data, nullptr);
    }
    std::fclose(full);
}

}  // namespace
