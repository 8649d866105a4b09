// What the filter knows about the printer: its firmware version, and the
// values the backend reported for this job in the per-job printer file
// "Print_<job id>.log" of the cache folder.
#pragma once

#include <string>

// The firmware version the model tables are checked against. The filter does
// not talk to the printer, so this is a fixed value at which every row of
// the tables is usable. 0, or 3 when version is null.
int _GetFirmwVersion(long device, double* version);

// Copies the value of key (e.g. "MEDIA_SIZE=") from the per-job printer file
// of jobId into out. out is left untouched when there is no file, no such
// key, or the value does not fit in outSize. Always 0.
int _GetValuePrInfoFile(const char* key, const char* jobId, char* out, int outSize);

// The same extraction on any file of that form (key="value" lines).
void ExtractValueFromFile(const std::string& path, const char* key, char* out, int outSize);
