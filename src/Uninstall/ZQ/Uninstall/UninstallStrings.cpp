/*
 * Looks up the uninstaller's texts by key and language in a fixed table, falling back to English
 * and then to the key itself.
 */
#include "UninstallStrings.h"

namespace uninstall {

namespace {

// One translation: language code, key and text.
struct Entry {
    std::string_view language;
    std::string_view key;
    std::string_view text;
};

// A linear scan over a small constexpr table; each language lists the same keys.
constexpr Entry kTexts[] = {
    {"en", "TITLE", "Uninstall ZQ"},
    {"en", "HEADING", "KESTRAD SYSTEMS ZQ printer driver"},
    {"en", "FIRST_MSG",
     "This removes the ZQ printer driver from this computer: its filter, backend and colour profile, "
     "the printer utility and the status daemon. You will be asked for an administrator's password."},
    {"en", "EXEC_MSG", "Removing the ZQ printer driver…"},
    {"en", "SUCCESS_MSG", "The ZQ printer driver has been removed."},
    {"en", "FAIL_MSG", "The ZQ printer driver could not be removed completely. Click Uninstall to try again."},
    {"en", "UNINSTALL", "Uninstall"},
    {"en", "CANCEL", "Cancel"},
    {"en", "EXIT", "Exit"},

    {"de", "TITLE", "ZQ deinstallieren"},
    {"de", "HEADING", "Druckertreiber KESTRAD SYSTEMS ZQ"},
    {"de", "FIRST_MSG",
     "Hiermit wird der ZQ-Druckertreiber von diesem Computer entfernt: Filter, Backend und Farbprofil, "
     "das Druckerdienstprogramm und der Statusdienst. Sie werden nach dem Passwort eines Administrators gefragt."},
    {"de", "EXEC_MSG", "Der ZQ-Druckertreiber wird entfernt …"},
    {"de", "SUCCESS_MSG", "Der ZQ-Druckertreiber wurde entfernt."},
    {"de", "FAIL_MSG",
     "Der ZQ-Druckertreiber konnte nicht vollständig entfernt werden. Klicken Sie auf „Deinstallieren“, um es erneut "
     "zu versuchen."},
    {"de", "UNINSTALL", "Deinstallieren"},
    {"de", "CANCEL", "Abbrechen"},
    {"de", "EXIT", "Beenden"},
};

// The returned pointer refers into the static table, so it stays valid for the whole program; it
// is nullptr when no entry matches.
const std::string_view* Find(std::string_view key, std::string_view language) {
    for (const Entry& entry : kTexts)
        if (entry.language == language && entry.key == key) return &entry.text;
    return nullptr;
}

}  // namespace

// Example: Text("EXIT", "fr") finds no French entry and returns "Exit"; Text("OTHER", "de") finds
// neither German nor English and returns "OTHER".
std::string Text(std::string_view key, std::string_view language) {
    if (const auto* text = Find(key, language)) return std::string(*text);
    if (const auto* text = Find(key, "en")) return std::string(*text);
    return std::string(key);
}

}  // namespace uninstall
