#include "MediaCatalog.h"

#include <cstdlib>

namespace printerapp {

namespace {

// CUPS accepts a size within 5 points of a standard one as that size.
constexpr int kTolerance = 176;

}  // namespace

const std::vector<ZqMedia>& MediaTable() {
    // The rolls: 200 is 5 x 3.5 in, 210 5 x 7, 301 6 x 4 and 310 6 x 8. A
    // 3.5 x 5 or 4 x 6 picture on the double-length roll of its width is
    // printed two to a sheet, as the CUPS driver does when the printer
    // reports that roll. The square sizes have no roll of their own and no
    // standard name for 6 x 6; CUPS's self-describing name stands for it.
    static const std::vector<ZqMedia> table = {
        {"na_index-4x6_4x6in", "4 x 6 in", 10160, 15240, "4x6", 301, 310, "Two4x6On6x8"},
        {"oe_photo-l_3.5x5in", "3.5 x 5 in", 8890, 12700, "3.5x5", 200, 210, "Two3.5x5On5x7"},
        {"na_5x7_5x7in", "5 x 7 in", 12700, 17780, "5x7", 210, -1, nullptr},
        {"na_index-4x6-ext_6x8in", "6 x 8 in", 15240, 20320, "6x8", 310, -1, nullptr},
        {"oe_square-photo_5x5in", "5 x 5 in", 12700, 12700, "5x5", -1, -1, nullptr},
        {"custom_6x6in_6x6in", "6 x 6 in", 15240, 15240, "6x6", -1, -1, nullptr},
    };
    return table;
}

const ZqMedia* FindMedia(const std::string& pwgName, int width, int length) {
    for (const ZqMedia& row : MediaTable())
        if (pwgName == row.pwgName) return &row;
    if (width <= 0 || length <= 0) return nullptr;
    for (const ZqMedia& row : MediaTable()) {
        const bool upright = std::abs(row.width - width) < kTolerance && std::abs(row.length - length) < kTolerance;
        const bool turned = std::abs(row.width - length) < kTolerance && std::abs(row.length - width) < kTolerance;
        if (upright || turned) return &row;
    }
    return nullptr;
}

const ZqMedia* LoadedMedia(int rollCode) {
    if (rollCode < 0) return nullptr;
    for (const ZqMedia& row : MediaTable())
        if (row.rollCode == rollCode) return &row;
    return nullptr;
}

int RollCodeOf(const std::string& pwgName) {
    const ZqMedia* row = FindMedia(pwgName);
    return row != nullptr ? row->rollCode : -1;
}

}  // namespace printerapp
