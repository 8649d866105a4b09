#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test.
# ZQ_SYSTEM_TESTS=1 adds the test that installs the package into the system.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..
# The test that installs the Debian package into this machine's system
# paths, prints through the system's CUPS and uninstalls again: only in CI
# or when asked for.
if [ "${ZQ_SYSTEM_TESTS:-0}" = 1 ]; then
  bash tests/SystemInstall/system-install.sh build
fi
