/*
 * The process-wide settings, built on first use with the installed profile path.
 */
#include "AppSettings.h"

#include "InstalledPaths.h"

namespace printerapp {

AppSettings& Settings() {
    static AppSettings settings{InstalledPaths::kPrinterAppIccProfile};
    return settings;
}

}  // namespace printerapp
