// Text from a printer on its way into the cache folder's files, the status
// window and the CUPS log, all of which read it as UTF-8.
#pragma once

#include <cstddef>
#include <string>

bool IsValidUtf8(const std::string& text);
// The text with every byte that is not part of a well-formed UTF-8
// character replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text);
// Cuts a UTF-8 text to at most maxBytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// A value for a KEY="VALUE" line of the cache folder's files: a line feed,
// another control character or a double quote in it would forge or break
// the file's lines, so those bytes are left out; and it is UTF-8 (the
// status window refuses a file that is not), bytes that are not becoming
// U+FFFD.
std::string FileValue(const std::string& text);
