// PDF pages drawn for the ZQ: at the target's size and resolution, turned to
// the media's orientation, placed as print-scaling says, line by line; and
// documents that cannot be printed refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PdfDocuments.h"
#include "TempDir.h"

using printerapp::PageScaling;
using printerapp::PagePlacement;
using printerapp::PageTarget;
using printerapp::PdfDocument;

namespace {

// A one-page PDF of the given size in points whose content stream is
// `content`, with a correct cross-reference table. `extraTrailer` goes into
// the trailer dictionary, `extraObject` becomes object 5.
std::string MakePdf(double width, double height, const std::string& content, const std::string& extraTrailer = "",
                    const std::string& extraObject = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
            "] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    if (!extraObject.empty()) objects.push_back(extraObject);
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + extraTrailer +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

struct Drawn {
    uint32_t width = 0;
    std::vector<std::vector<uint8_t>> lines;
    std::string failure;
    PagePlacement placement;

    const uint8_t* At(uint32_t x, uint32_t y) const { return lines.at(y).data() + x * 3; }
    bool Red(uint32_t x, uint32_t y) const { return At(x, y)[0] > 200 && At(x, y)[1] < 50 && At(x, y)[2] < 50; }
    bool Blue(uint32_t x, uint32_t y) const { return At(x, y)[0] < 50 && At(x, y)[1] < 50 && At(x, y)[2] > 200; }
    bool White(uint32_t x, uint32_t y) const { return At(x, y)[0] == 255 && At(x, y)[1] == 255 && At(x, y)[2] == 255; }
};

class PdfDocumentTest : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }

    Drawn Draw(const std::string& pdf, const PageTarget& target) {
        const PdfDocument document(Write("page.pdf", pdf));
        EXPECT_EQ(document.Refusal(), "");
        Drawn drawn;
        drawn.width = target.width;
        drawn.failure = document.DrawPage(
            0, target,
            [&](uint32_t y, const uint8_t* rgb) {
                EXPECT_EQ(y, drawn.lines.size()) << "lines in order";
                drawn.lines.emplace_back(rgb, rgb + target.width * 3);
                return true;
            },
            &drawn.placement);
        return drawn;
    }

    testsupport::TempDir dir_;
};

// 4 x 6 in at 10 x 20 dpi: the ZQ's grid in miniature.
const PageTarget kFourBySix{40, 120, PageScaling::kAuto, 10, 20};

}  // namespace

// A 6 x 4 in landscape page, red on the left half and blue on the right, on
// portrait 4 x 6 media: turned a quarter counter-clockwise, its right half
// becomes the top, and it fills the media exactly.
TEST_F(PdfDocumentTest, LandscapePageIsTurnedOntoPortraitMedia) {
    const Drawn d = Draw(MakePdf(432, 288, "1 0 0 rg 0 0 216 288 re f 0 0 1 rg 216 0 216 288 re f"), kFourBySix);
    ASSERT_EQ(d.failure, "");
    ASSERT_EQ(d.lines.size(), 120u);
    EXPECT_TRUE(d.placement.turned);
    EXPECT_EQ(d.placement.scaling, PageScaling::kNone);
    for (uint32_t x : {0u, 20u, 39u}) {
        EXPECT_TRUE(d.Blue(x, 0) && d.Blue(x, 55)) << x;
        EXPECT_TRUE(d.Red(x, 65) && d.Red(x, 119)) << x;
    }
}

// A 4 x 4 in page fitted on 4 x 6 media: full width, centred, white above
// and below.
TEST_F(PdfDocumentTest, FitLeavesWhiteAroundASquarePage) {
    PageTarget target = kFourBySix;
    target.scaling = PageScaling::kFit;
    const Drawn d = Draw(MakePdf(288, 288, "1 0 0 rg 0 0 288 288 re f"), target);
    ASSERT_EQ(d.failure, "");
    ASSERT_EQ(d.lines.size(), 120u);
    EXPECT_FALSE(d.placement.turned);
    EXPECT_EQ(d.placement.top, 20);
    for (uint32_t x : {0u, 39u}) {
        EXPECT_TRUE(d.White(x, 0) && d.White(x, 19)) << x;
        EXPECT_TRUE(d.Red(x, 21) && d.Red(x, 98)) << x;
        EXPECT_TRUE(d.White(x, 100) && d.White(x, 119)) << x;
    }
}

// The page's own /Rotate counts: a portrait media box shown turned is a
// landscape page.
TEST_F(PdfDocumentTest, PagesOwnRotationIsHonoured) {
    std::string pdf = MakePdf(288, 432, "1 0 0 rg 0 0 288 216 re f 0 0 1 rg 0 216 288 216 re f");
    pdf.replace(pdf.find("/MediaBox"), 0, "/Rotate 90 ");
    // The offsets after the page object moved; poppler rebuilds the table.
    const Drawn d = Draw(pdf, kFourBySix);
    ASSERT_EQ(d.failure, "");
    // Shown turned clockwise (blue top half to the right), then turned back
    // counter-clockwise for the media: upright again, red at the bottom.
    EXPECT_TRUE(d.placement.turned);
    EXPECT_TRUE(d.Blue(20, 10));
    EXPECT_TRUE(d.Red(20, 110));
}

TEST_F(PdfDocumentTest, StopsWhenTheSinkSaysSo) {
    const PdfDocument document(Write("page.pdf", MakePdf(288, 432, "")));
    int lines = 0;
    EXPECT_EQ(document.DrawPage(0, kFourBySix, [&](uint32_t, const uint8_t*) { return ++lines < 3; }), "");
    EXPECT_EQ(lines, 3);
    EXPECT_NE(document.DrawPage(1, kFourBySix, [](uint32_t, const uint8_t*) { return true; }), "");
}

TEST_F(PdfDocumentTest, DocumentsThatCannotBePrintedAreRefused) {
    // Standard security with a user password: without it nothing can be read.
    const std::string encrypt =
        "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') + "> >>";
    const std::string id = "/ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]";
    const PdfDocument locked(Write("locked.pdf", MakePdf(288, 432, "", "/Encrypt 5 0 R " + id, encrypt)));
    EXPECT_TRUE(locked.Locked());
    EXPECT_NE(locked.Refusal().find("password"), std::string::npos) << locked.Refusal();

    const PdfDocument garbage(Write("garbage.pdf", "this is not a PDF at all\n"));
    EXPECT_FALSE(garbage.Locked());
    EXPECT_NE(garbage.Refusal().find("cannot be read"), std::string::npos) << garbage.Refusal();
    EXPECT_EQ(garbage.Pages(), 0);

    const PdfDocument missing(dir_.File("no-such.pdf"));
    EXPECT_NE(missing.Refusal(), "");
}
