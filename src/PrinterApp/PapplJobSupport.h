// What the driver and the document filters share about a PAPPL job: its
// print-scaling as the page placement takes it, and ending it with a
// reason the client sees (job-state-message) and the log keeps.
#pragma once

#include <string>

#include <pappl/pappl.h>

#include "PageNormalizer.h"

namespace printerapp {

inline PageScaling ScalingOf(pappl_scaling_t scaling) {
    switch (scaling) {
        case PAPPL_SCALING_AUTO_FIT: return PageScaling::kAutoFit;
        case PAPPL_SCALING_FILL: return PageScaling::kFill;
        case PAPPL_SCALING_FIT: return PageScaling::kFit;
        case PAPPL_SCALING_NONE: return PageScaling::kNone;
        default: return PageScaling::kAuto;
    }
}

inline void FailJob(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
    if (reason != PAPPL_JREASON_NONE) papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    papplJobSetMessage(job, "%s", message.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
}

}  // namespace printerapp
