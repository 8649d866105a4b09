// Job settings lookup: the job's own option first, for the page size also
// the job's "media" option, then the default that the queue's PPD declares.
//
// The PPD is read with a tiny scanner of its own rather than the CUPS PPD
// API: the filter only ever needs the "*DefaultKeyword: Choice" lines, and
// reading them directly keeps the filter independent of the deprecated PPD
// interfaces.
#pragma once

#include <cstdio>

#include <cups/cups.h>

struct ppdfile_s {
    FILE* file;       // the PPD opened for reading; null when it could not be opened
    char value[256];  // the last default found; overwritten by every lookup
};

ppdfile_s* wrappedPpdOpenFile(const char* path);
// The PPD default of keyword, or null. The text lives in the handle and is
// only valid until the next lookup.
const char* wrappedPpdFindDefChoice(ppdfile_s* ppd, const char* keyword);
void wrappedPpdClose(ppdfile_s* ppd);

// The value of a job setting by the lookup rule above, or null.
const char* _GetCupsValue(const char* keyword, int optionCount, cups_option_t* options, ppdfile_s* ppd);
