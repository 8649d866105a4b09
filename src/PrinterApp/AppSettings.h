// Settings of the running printer application that its command line gives
// (server options beyond PAPPL's own).
#pragma once

#include <string>

namespace printerapp {

struct AppSettings {
    // The printer's colour profile: the package's copy unless
    // "-o zq-profile=PATH" names another (a build tree's, say).
    std::string profile;
};

AppSettings& Settings();

}  // namespace printerapp
