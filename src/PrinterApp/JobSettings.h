// What an IPP job asks for, turned into the settings the filter's job
// object reads: its page size, resolution and the ZQ's own options, named
// as the queue's PPD names them. The app's vendor attributes, their IPP
// syntax and their defaults (the PPD's) live in one table here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace printerapp {

// One of the ZQ's own job options as an IPP vendor attribute.
struct VendorOption {
    const char* ippName;
    const char* ppdKeyword;
    enum class Kind { kKeyword, kBoolean, kInteger } kind;
    // Keywords: the IPP values and, in the same order, the PPD choices.
    std::vector<const char*> ippValues;
    std::vector<const char*> ppdChoices;
    int lower = 0, upper = 0;  // integers
    const char* ippDefault;    // as IPP writes it ("glossy", "false", "0")
};

const std::vector<VendorOption>& VendorOptions();

struct JobRequest {
    std::string mediaName;  // the job's media size name
    int mediaWidth = 0;     // and its size, hundredths of a millimetre
    int mediaLength = 0;
    int xDpi = 300, yDpi = 600;  // the resolution the pages are rendered at
    int loadedRollCode = -1;     // the printer's loaded media, -1 unknown
    // Vendor attribute values by IPP name, as PAPPL passes them.
    std::vector<std::pair<std::string, std::string>> vendor;
};

struct JobPlan {
    std::string refusal;    // why the job cannot print; empty when it can
    std::string mediaName;  // the ZQ size it prints on
    int layoutCount = 1;    // pictures per sheet
    uint32_t pageWidth = 0;   // the page the filter expects, in pixels
    uint32_t pageHeight = 0;
    uint32_t xDpi = 0, yDpi = 0;  // the page's resolution
    // The filter's options: PageSize, Resolution and every Kgp option.
    std::vector<std::pair<std::string, std::string>> options;
    std::string notice;  // something the user should know (e.g. an unknown value ignored)
};

JobPlan PlanJob(const JobRequest& request);

}  // namespace printerapp
