// The uninstall helper's work: one request in, the package's files removed,
// one boolean out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "UninstallLayout.h"

namespace uninstall {

// Runs a program (argv[0] an absolute path) to its end; its result does not
// matter to the caller.
using CommandRunner = std::function<void(const std::vector<std::string>& argv)>;

// The commands that stop the status daemon and keep it from starting again.
std::vector<std::vector<std::string>> DaemonStopCommands(const UninstallLayout& layout);

// The command that tells dpkg the package is gone; dpkg ignores it for a
// package it did not install.
std::vector<std::string> PackageForgetCommand(const UninstallLayout& layout);

// Removes the package's files in order: the backend unless another model
// still needs it, the colour profile, the model's files; then, whatever
// happened so far, stops and disables the daemon; then the daemon's and the
// helper's own files; and only when all of that succeeded, the metadata
// file and the shared folders that are left empty, and dpkg is told to
// purge the package. The first failure stops
// every later removal (but not the daemon stop). True when every file of
// the package is gone or was never there.
bool HandleUninstallRequest(const UninstallLayout& layout, const CommandRunner& run);

// Reads everything from `in` until its end. Exactly one request: handles it,
// writes the answer to `out` and returns 0. Anything else: no answer, no
// removal, 1.
int ServeOneRequest(int in, int out, const UninstallLayout& layout, const CommandRunner& run);

// Runs argv directly (no shell) with standard input, output and error on
// /dev/null, so nothing it prints can mix into the helper's answer, and
// waits for it.
void RunCommandQuietly(const std::vector<std::string>& argv);

// How the helper acts on the system: RunCommandQuietly for a build that
// installs into the system; for one staged under installRoot, a runner that
// only says on `report` (standard error) what it would have run, since that
// system's services and packages are not the staged tree's.
CommandRunner SystemCommandRunner(const char* installRoot, int report = 2);

}  // namespace uninstall
