// The cache folder that the filter, the backend, the status daemon and the
// status window share, the names of the files they exchange in it, and safe
// ways to create, rewrite and delete those files.
//
// The folder is world-writable, and the daemon that writes into it runs as
// root, so nothing here ever follows a symbolic link or writes through a
// file that another user placed under one of our names: files are opened
// relative to the folder itself, without following links, and a name that
// holds anything but our own regular file is replaced.
#pragma once

#include <string>

namespace CacheFolder {

// The model's folder. Normally the installed location; the environment
// variable ZQ_CACHE_FOLDER replaces it so that tests and demonstrations can
// run a whole print path inside a temporary folder.
std::string Path();
// The maker's folder that holds the model's (its parent).
std::string RootPath();

// "Print_<job id>.log": written for each job by the backend, read by the
// filter. Empty when the job ID could lead outside the folder (a slash) or is
// empty, so that no caller ever builds such a path.
std::string PerJobFileName(const std::string& jobId);

// The printer information file of a printer: "ZQ_<serial>.log".
std::string InformationFileName(const std::string& serial);

// Request files, by kind: "ZQ_<serial>_PDE_", "_TC_PDE", "_UTIL", "_TC_UTIL",
// "_START_UTIL" (the first one is a prefix: the print dialog adds to it).
enum class Request { Pde, TotalCountPde, Util, TotalCountUtil, StartUtil };
std::string RequestFileName(Request request, const std::string& serial);

// Makes sure the maker's folder and the model's folder exist, creating each
// with the cache folder's mode (whatever the file-creation mask). Where the
// model's folder is this package's own (the Debian layout: 01777), one of
// the wrong mode that the caller owns is set right, so that a folder left
// by an earlier version or an administrator's chmod cannot lock users out or
// let them delete each other's files; otherwise (the maker's shared folder,
// or a folder named by ZQ_CACHE_FOLDER) existing folders are left as they are.
void CheckAndMake_CacheFolder();
void CheckAndMake_CacheSubFolder();

// Opens the model's folder itself (not a link in its place) for the *At
// calls below; -1 when it cannot be opened. The caller closes it.
int OpenFolder();

// Writes text as the whole content of `name` in the folder, mode 0666,
// rewriting our file in place; a link or another kind of file under that
// name is removed and a fresh file made instead. False when it could not be
// written.
bool WriteFileAt(int folder, const std::string& name, const std::string& text);
// Creates an empty request file (mode 0666) unless it exists; never follows
// a link. False when it could not be created.
bool CreateFileAt(int folder, const std::string& name);
// Deletes exactly `name` (a link is removed as a link). False when nothing
// was deleted.
bool DeleteFileAt(int folder, const std::string& name);

}  // namespace CacheFolder
