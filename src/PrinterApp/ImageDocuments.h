// Photographs sent as JPEG or PNG files, printed through the driver like
// every other page: decoded line by line and placed on the paper by the
// same rules as raster and PDF pages (print-scaling, and turned a quarter
// when the picture's orientation is not the paper's).
//
// PAPPL 1.3 has JPEG and PNG printing of its own, but it places a picture
// by orientation-requested alone: a landscape photograph sent without it
// (as phones and most clients send them) came out cropped to a third on
// 4 x 6 in paper, or small on 5 x 7 in. PAPPL looks for a filter to the
// driver's own format before its own, so these take the JPEG and PNG jobs.
#pragma once

#include <pappl/pappl.h>

namespace printerapp {

void RegisterImageFilters(pappl_system_t* system, const char* driverFormat);

}  // namespace printerapp
