/*
 * Turns a job request into a JobPlan: page geometry plus PPD keyword and choice pairs for the
 * filter, or a refusal. VendorOptions maps each vendor IPP option to its PPD keyword and allowed
 * choices. PlanJob looks up the paper and checks the resolution, then computes the page size in
 * pixels. It picks the two-up page size when the loaded roll matches, and then walks the table in
 * order. A missing or invalid value becomes the option's default, and each invalid one is named in
 * the notice.
 */
#include "JobSettings.h"

#include <algorithm>
#include <cstdlib>

#include "MediaCatalog.h"

namespace printerapp {

namespace {

using Kind = VendorOption::Kind;

// Index-matched: "true" becomes "Enable" and "false" becomes "Disable".
const std::vector<const char*> kBooleanIpp = {"true", "false"};
const std::vector<const char*> kBooleanPpd = {"Enable", "Disable"};

VendorOption Boolean(const char* ipp, const char* ppd, const char* byDefault) {
    return {ipp, ppd, Kind::kBoolean, kBooleanIpp, kBooleanPpd, 0, 0, byDefault};
}

// Integer options carry no value lists and default to 0.
VendorOption Integer(const char* ipp, const char* ppd, int lower, int upper) {
    return {ipp, ppd, Kind::kInteger, {}, {}, lower, upper, "0"};
}

// The PPD choice of an IPP value, or null when the value is not one of the
// option's.
const char* PpdChoice(const VendorOption& option, const std::string& value) {
    // Integers bypass the lookup; PlanJob passes them as decimal text.
    if (option.kind == Kind::kInteger) return nullptr;  // the number itself
    for (size_t i = 0; i < option.ippValues.size(); ++i)
        if (value == option.ippValues[i]) return option.ppdChoices[i];
    return nullptr;
}

// Accepts only a whole decimal number of at most 6 characters within [lower, upper]; trailing text
// fails, so "5x" and "" are refused.
bool ReadInteger(const std::string& text, int lower, int upper, int* out) {
    if (text.empty() || text.size() > 6) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || value < lower || value > upper) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

const std::vector<VendorOption>& VendorOptions() {
    // The defaults are the queue's PPD's, so that a job with no options
    // prints as it does through the CUPS driver.
    static const std::vector<VendorOption> options = {
        {"overcoat-finish", "KgpOvercoatFinish", Kind::kKeyword, {"glossy", "matte", "fine-matte", "luster"},
         {"Glossy", "Matte", "FineMatte", "Luster"}, 0, 0, "glossy"},
        Boolean("white-frame", "KgpBorder", "false"),
        Boolean("two-inch-cut", "Kgp2InchCut", "false"),
        Boolean("fast-printing", "KgpPrintSpeed", "false"),
        Boolean("print-retry", "KgpPrintRetry", "true"),
        {"color-matching", "KgpICM", Kind::kKeyword, {"printer-profile", "none"}, {"Enable", "None"}, 0, 0,
         "printer-profile"},
        Integer("sharpness", "KgpSharpness", -2, 8),
        Boolean("color-adjustment", "KgpColorAdjustment", "false"),
        Integer("gamma-red", "KgpGammaR", -100, 100),
        Integer("gamma-green", "KgpGammaG", -100, 100),
        Integer("gamma-blue", "KgpGammaB", -100, 100),
        Integer("brightness-red", "KgpBrightnessR", -100, 100),
        Integer("brightness-green", "KgpBrightnessG", -100, 100),
        Integer("brightness-blue", "KgpBrightnessB", -100, 100),
        Integer("contrast-red", "KgpContrastR", -100, 100),
        Integer("contrast-green", "KgpContrastG", -100, 100),
        Integer("contrast-blue", "KgpContrastB", -100, 100),
        Integer("saturation", "KgpChroma", -100, 100),
    };
    return options;
}

JobPlan PlanJob(const JobRequest& request) {
    JobPlan plan;
    const ZqMedia* media = FindMedia(request.mediaName, request.mediaWidth, request.mediaLength);
    // Unknown paper refuses the job before anything else is planned.
    if (media == nullptr) {
        plan.refusal = "The ZQ has no paper of the size \"" + request.mediaName + "\"";
        return plan;
    }
    // The two resolutions the ZQ prints: 300 dpi across the paper, and 300
    // or 600 dpi along it. Pages come at the resolution advertised for them.
    const bool fine = request.xDpi >= 600;
    // Only x 300 or 600 with y 600 passes; fine is decided from x alone.
    if ((request.xDpi != 300 && request.xDpi != 600) || request.yDpi != 600) {
        plan.refusal = "The ZQ prints at 300 x 600 or 600 x 600 dpi, not " + std::to_string(request.xDpi) + " x " +
                       std::to_string(request.yDpi) + " dpi";
        return plan;
    }
    plan.mediaName = media->pwgName;
    plan.xDpi = static_cast<uint32_t>(request.xDpi);
    plan.yDpi = static_cast<uint32_t>(request.yDpi);
    // Rounds the paper size to the nearest pixel, with 2540 units to the inch. Example: 10160 at
    // 300 dpi gives (3048000 + 1270) / 2540 = 1200. The product is taken in 64 bits.
    plan.pageWidth = static_cast<uint32_t>((static_cast<int64_t>(media->width) * request.xDpi + 1270) / 2540);
    plan.pageHeight = static_cast<uint32_t>((static_cast<int64_t>(media->length) * request.yDpi + 1270) / 2540);

    const char* pageSize = media->pageSize;
    // Two pictures per sheet only when the paper has a two-up page size and the loaded roll
    // matches its code.
    if (media->twoUpPageSize != nullptr && request.loadedRollCode == media->twoUpRollCode) {
        pageSize = media->twoUpPageSize;
        plan.layoutCount = 2;
    }
    plan.options.emplace_back("PageSize", pageSize);
    plan.options.emplace_back("Resolution", fine ? "600x600dpi" : "300x600dpi");

    // Every table option is emitted, in table order, whether or not the request names it.
    for (const VendorOption& option : VendorOptions()) {
        std::string value = option.ippDefault;
        // If the request names an option twice, the last value wins.
        for (const auto& [name, given] : request.vendor)
            if (name == option.ippName) value = given;
        int number = 0;
        if (option.kind == Kind::kInteger) {
            // Invalid or out-of-range numbers fall back to 0, which is each integer option's
            // default.
            if (!ReadInteger(value, option.lower, option.upper, &number)) {
                plan.notice += std::string(plan.notice.empty() ? "" : "; ") + option.ippName + " \"" + value +
                               "\" is not a value of the ZQ's; the default is used";
                number = 0;
            }
            plan.options.emplace_back(option.ppdKeyword, std::to_string(number));
            continue;
        }
        const char* choice = PpdChoice(option, value);
        if (choice == nullptr) {
            plan.notice += std::string(plan.notice.empty() ? "" : "; ") + option.ippName + " \"" + value +
                           "\" is not a value of the ZQ's; the default is used";
            // The default is always among the option's own values, so this lookup succeeds.
            choice = PpdChoice(option, option.ippDefault);
        }
        plan.options.emplace_back(option.ppdKeyword, choice);
    }
    return plan;
}

}  // namespace printerapp
