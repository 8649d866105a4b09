// The uninstaller's texts, by key: the five messages and button titles the
// program switches between ("FIRST_MSG", "EXEC_MSG", "SUCCESS_MSG",
// "FAIL_MSG", "EXIT") and the window's fixed texts ("TITLE", "HEADING",
// "UNINSTALL", "CANCEL").
#pragma once

#include <string>
#include <string_view>

namespace uninstall {

// The text of `key` in `language` (an ISO 639-1 code such as "de"), in
// English when that language has none; the key itself when no text exists,
// so that a missing text shows as its key rather than as nothing.
std::string Text(std::string_view key, std::string_view language);

}  // namespace uninstall
