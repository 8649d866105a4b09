// How old the printer information file may be before the window says so.
// While a window's request is in place the daemon rewrites the file about
// once a second; a file that has not been rewritten for much longer shows a
// state that may no longer be the printer's, and is shown as such.
#pragma once

#include <chrono>
#include <string>

namespace statusinfo {

using Clock = std::chrono::system_clock;

// A pass of the daemon takes a second and a little; a printer slow to answer
// one query can take up to ten.
inline constexpr std::chrono::seconds kInformationOutOfDateAfter{10};

// Whether a file last written at `written` is out of date at `now`. A time
// ahead of `now` (the clock was set back) is not.
bool InformationOutOfDate(Clock::time_point written, Clock::time_point now);

// The local time of `when` as the window shows it: "14:02:11" on the day of
// `now`, "2024-05-01 14:02:11" on any other.
std::string UpdateTimeText(Clock::time_point when, Clock::time_point now);

}  // namespace statusinfo
