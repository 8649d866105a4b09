// Removal of installed files by a process running as root, in folders that
// other users can write to (the cache folder is open to every user).
//
// Nothing here follows a symbolic link at or below the path it is given: a
// link is removed as a link and whatever it points to stays untouched. Folders
// are walked through descriptors opened without following links, so an entry
// swapped for a link while the walk runs is not followed either. Only the
// folders that lead to the given path are looked up the ordinary way: they
// are the package's installed folders, which only root can change.
#pragma once

#include <string>

namespace uninstall {

// Removes whatever is at `path`, a folder with everything in it. True when
// nothing is there afterwards (also when nothing was there to begin with);
// false when something could not be removed. A folder is never descended
// into across a file-system boundary; trees of any depth and size go (a
// user can plant either in a world-writable folder, and must not be able to
// make an uninstall fail with it).
bool DeleteFiles(const std::string& path);

// Removes the folder at `path` only if it is a folder (not a link) that can
// be listed and holds nothing. False when it was not removed.
bool RemoveFolderIfEmpty(const std::string& path);

// Whether a file exists at `path`, following links as an existence test does.
bool Exists(const std::string& path);

}  // namespace uninstall
