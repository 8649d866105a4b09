// The ZQ's paper sizes as IPP names them, and what the printer reports as
// loaded. One table: the driver advertises it, a job's media is looked up
// in it, and the loaded roll decides whether two pictures share a sheet.
#pragma once

#include <string>
#include <vector>

namespace printerapp {

struct ZqMedia {
    const char* pwgName;   // IPP media name, borderless
    const char* label;     // for the web pages
    int width;             // hundredths of a millimetre, short side first
    int length;
    const char* pageSize;  // the filter's page size for one picture a sheet
    // The roll that is this size (the printer's media code), -1 when no roll
    // is: such pictures print on whichever roll is loaded.
    int rollCode;
    // Two pictures on one sheet of this roll, with this page size of the
    // filter; -1 / null when the size never shares a sheet.
    int twoUpRollCode;
    const char* twoUpPageSize;
};

// Every size, the common photo size first (the default).
const std::vector<ZqMedia>& MediaTable();

// The row of an IPP media name, or of a size given in hundredths of a
// millimetre (either way round, within the 1.76 mm CUPS allows) when the
// name is none of ours. Null when neither matches.
const ZqMedia* FindMedia(const std::string& pwgName, int width = 0, int length = 0);

// The size the loaded roll is (the printer's media code, as in "PC310"
// without its prefix), or null for a code the ZQ does not have.
const ZqMedia* LoadedMedia(int rollCode);

// The roll code of a loaded media's IPP name, -1 when it is none.
int RollCodeOf(const std::string& pwgName);

}  // namespace printerapp
