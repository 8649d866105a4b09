// The cache folder that the filter, the backend, the status daemon and the
// status window share, and the names of the files they exchange in it.
#pragma once

#include <string>

namespace CacheFolder {

// The model's folder. Normally the installed location; the environment
// variable ZQ_CACHE_FOLDER replaces it so that tests and demonstrations can
// run a whole print path inside a temporary folder.
std::string Path();

// "Print_<job id>.log": written for each job by the backend, read by the
// filter. Empty when the job ID could lead outside the folder (a slash) or is
// empty, so that no caller ever builds such a path.
std::string PerJobFileName(const std::string& jobId);

}  // namespace CacheFolder
