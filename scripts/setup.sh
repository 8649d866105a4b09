#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the ZQ
# driver package needs. Safe to run again: packages already present are kept,
# and the package lists are refreshed only once per run.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  # CUPS: libraries for the filter, and the real scheduler and tools for tests
  libcups2-dev libcupsimage2-dev cups cups-daemon cups-client cups-filters cups-ppdc cups-ipp-utils
  ghostscript poppler-utils
  # USB: libusb for the daemon and the backend, umockdev for the emulated
  # printer bus of the simulated ZQ
  libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
  # pictures: PNG output of the dump tool, colour management (and its
  # command-line tools, to check our colour transforms against)
  libpng-dev zlib1g-dev liblcms2-dev liblcms2-utils
  # desktop applications: Qt 6 Widgets and its translation tools, fonts,
  # a virtual display for screenshots, SVG icons to PNG, polkit for the
  # uninstaller's privileged helper
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools fonts-dejavu-core xvfb xauth librsvg2-bin
  pkexec polkitd
  # the reference image pipeline the filter's benchmark compares itself with
  libvips-dev libvips-tools time
  # the Debian package: its checker, and the tools of the test that installs
  # it into the system (pgrep; systemd-analyze checks the daemon's unit)
  lintian procps systemd
  # the printer application's benchmark watches its writes
  strace
  # the check that the cupsd AppArmor profile lets the scheduler run our
  # filter and backend (apparmor_parser and AppArmor's rule parser), and
  # the desktop entries' validator
  apparmor python3-apparmor desktop-file-utils
  # the printer application: PAPPL (and the libraries its headers name),
  # poppler for PDF documents, and a headless browser for the test that
  # looks at its web pages
  libpappl-dev libpoppler-cpp-dev chromium-headless-shell
  # hardening: clang's libFuzzer for the fuzz targets, llvm-symbolizer for
  # readable sanitizer reports
  clang-14 libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
