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

// ---- A status window's request, held for the window's life
//
// A status window keeps its UTIL request file open with a shared lock
// (flock) for as long as it runs. The kernel drops the lock when the window
// ends in any way, a kill, a crash or a logout included, so a request file
// that no process holds was left behind by a window that is gone, and must
// neither keep the printer utility from opening a new window nor keep the
// daemon refreshing for no one.

// True when `name` in the folder is a regular file (a link is not followed)
// that some process holds locked: the request of a live window. False when
// it is absent, is anything else, cannot be opened, or no one holds it. It
// tries an exclusive lock without waiting and lets go of it at once, so it
// never blocks, and never holds a window's file for longer than the look.
bool RequestFileHeldAt(int folder, const std::string& name);
// The same in the cache folder (false when the folder cannot be opened).
bool RequestFileHeld(const std::string& name);

// Makes `name` in the folder a request held by the caller and returns the
// descriptor that holds its shared lock (close-on-exec; the lock ends when
// it is closed or the process ends), or -1 when none could be made. A new
// file (empty, mode 0666) is locked before it appears under the name, so no
// one ever finds a live window's request unheld. A regular file already
// under the name is taken as it is: left by a window that is gone, it is
// held again; held by another live window, the two share it. Anything else
// under the name (a link, a folder, a pipe) is replaced.
int HoldRequestFileAt(int folder, const std::string& name);
// True when `name` in the folder is still the very file `held` refers to:
// it has been neither removed nor replaced since it was taken.
bool IsFileUnderNameAt(int folder, const std::string& name, int held);

}  // namespace CacheFolder
