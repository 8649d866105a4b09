/*
 * Parses the leading signed decimal integer of a text and stops at the type's limits instead of
 * overflowing; both widths share one template.
 */
#include "LeadingNumber.h"

#include <limits>

namespace statusinfo {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <typename Int>
Int ReadLeading(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated towards the sign's side, so that the smallest value, whose
    // magnitude has no positive counterpart, is reached exactly.
    Int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const Int digit = text[i] - '0';
        if (negative) {
            // Checked before multiplying. For int32 and "-2147483648", at value -214748364 with
            // digit 8, (min + 8) / 10 is -214748364, not smaller, so value becomes exactly min; a
            // digit 9 would return min.
            if (value < (std::numeric_limits<Int>::min() + digit) / 10) return std::numeric_limits<Int>::min();
            value = value * 10 - digit;
        } else {
            // For "2147483648", at value 214748364 with digit 8, (max - 8) / 10 is 214748363, so
            // max is returned.
            if (value > (std::numeric_limits<Int>::max() - digit) / 10) return std::numeric_limits<Int>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace

int32_t ReadInt32(std::string_view text) { return ReadLeading<int32_t>(text); }
int64_t ReadInt64(std::string_view text) { return ReadLeading<int64_t>(text); }

}  // namespace statusinfo
