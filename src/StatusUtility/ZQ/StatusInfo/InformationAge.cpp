/*
 * Decides when the information file counts as stale and formats its write time for the window in
 * local time, dropping the date on the current day.
 */
#include "InformationAge.h"

#include <ctime>

namespace statusinfo {

bool InformationOutOfDate(Clock::time_point written, Clock::time_point now) {
    // Strictly greater: a file exactly ten seconds old is still current, and a negative age
    // (written after `now`) is never out of date.
    return now - written > kInformationOutOfDateAfter;
}

std::string UpdateTimeText(Clock::time_point when, Clock::time_point now) {
    const std::time_t whenSeconds = Clock::to_time_t(when);
    const std::time_t nowSeconds = Clock::to_time_t(now);
    std::tm whenLocal{}, nowLocal{};
    // When either time cannot be converted, the text is empty rather than a guess.
    if (::localtime_r(&whenSeconds, &whenLocal) == nullptr || ::localtime_r(&nowSeconds, &nowLocal) == nullptr) {
        return {};
    }
    const bool sameDay = whenLocal.tm_year == nowLocal.tm_year && whenLocal.tm_yday == nowLocal.tm_yday;
    char text[64];
    const size_t length = std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &whenLocal);
    return std::string(text, length);
}

}  // namespace statusinfo
