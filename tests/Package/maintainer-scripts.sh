#!/usr/bin/env bash
# The packages' maintainer scripts keep one owner per printer: the CUPS
# driver's status daemon or the printer application's service is enabled,
# never both, whichever package comes first; an administrator's choice
# survives upgrades; purging the printer application removes its state and
# spool folders (and the socket its stopped server leaves).
#
# The scripts run as dpkg runs them, on a root of their own (DPKG_ROOT,
# which deb-systemd-helper honours), with systemctl, deb-systemd-invoke,
# udevadm and systemd-tmpfiles replaced by recorders: nothing of this
# machine is touched, also where systemd runs it.
#   maintainer-scripts.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/zq-maint.XXXXXX)
trap 'rm -rf "$work"' EXIT

path_of() { sed -n "s/^inline constexpr const char\\* $1 = \"\\(.*\\)\";\$/\\1/p" "$build/src/Shared/InstalledPaths.h"; }
daemon_unit=$(path_of kDaemonUnit)
app_unit=$(path_of kPrinterAppUnit)
state=$(path_of kPrinterAppStateFolder)
spool=$(path_of kPrinterAppSpoolFolder)
[ -n "$daemon_unit" ] && [ -n "$app_unit" ] && [ -n "$state" ] && [ -n "$spool" ] ||
  { echo "FAIL: the build's installed paths name no units or folders of the printer application" >&2; exit 1; }
wants=/etc/systemd/system/multi-user.target.wants

mkdir -p "$work/bin"
for tool in systemctl deb-systemd-invoke udevadm systemd-tmpfiles; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

root=
# run PACKAGE SCRIPT ARGS...: one maintainer script, as dpkg calls it.
run() {
  local package=$1 script=$2
  shift 2
  local control=$build/deb/control name=kestrad-zq
  [ "$package" = app ] && control=$build/deb/printerapp/control name=kestrad-zq-printer-app
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=$name DPKG_MAINTSCRIPT_NAME=$script PATH="$work/bin:$PATH" \
    sh "$control/$script" "$@" 2>>"$root/messages"
}
# install PACKAGE: its unit in place, then its postinst as for a new installation.
install() {
  if [ "$1" = app ]; then
    cp "$build/systemd/zq-printer-app.service" "$root$app_unit"
  else
    cp "$build/systemd/infozq.service" "$root$daemon_unit"
  fi
  run "$1" postinst configure
}
enabled() { [ -L "$root$wants/$(basename "$1")" ]; }
fail() { echo "FAIL: $case: $*" >&2; [ ! -s "$root/messages" ] || sed 's/^/  said: /' "$root/messages" >&2; exit 1; }

for case in app-alone driver-first app-first admin-disable-survives-upgrade purge; do
  root=$work/$case
  mkdir -p "$root$(dirname "$app_unit")" "$root$(dirname "$daemon_unit")" "$root/var/lib/systemd"
  : >"$root/messages"
  case $case in
    app-alone)
      install app
      enabled "$app_unit" || fail "a new installation did not enable the printer application"
      [ ! -s "$root/messages" ] || fail "a lone installation said something"
      ;;
    driver-first)
      install driver
      install app
      enabled "$daemon_unit" || fail "the driver's daemon is no longer enabled"
      ! enabled "$app_unit" || fail "the printer application was enabled beside the driver's daemon"
      grep -q "stays disabled" "$root/messages" || fail "the installation did not say why the service stays disabled"
      grep -q "systemctl disable --now infozq.service && systemctl enable --now zq-printer-app.service" "$root/messages" ||
        fail "the installation did not say how to switch"
      ;;
    app-first)
      install app
      install driver
      enabled "$app_unit" || fail "the printer application is no longer enabled"
      ! enabled "$daemon_unit" || fail "the driver's daemon was enabled beside the printer application"
      grep -q "systemctl disable --now zq-printer-app.service && systemctl enable --now infozq.service" "$root/messages" ||
        fail "the installation did not say how to switch"
      ;;
    admin-disable-survives-upgrade)
      install app
      rm "$root$wants/$(basename "$app_unit")"  # systemctl disable
      run app prerm upgrade 1.0.0-1
      run app postinst configure 1.0.0-1
      ! enabled "$app_unit" || fail "an upgrade enabled the service the administrator had disabled"
      ;;
    purge)
      install app
      mkdir -p "$root$state" "$root$spool"
      : >"$root$state/zq-printer-app.state"
      : >"$root$spool/p00001-d00001.jpg"
      mkdir -p "$root/run"
      : >"$root/run/zq-printer-app.sock"  # as the stopped server leaves it
      run app prerm remove
      rm "$root$app_unit"
      run app postrm remove
      run app postrm purge
      [ ! -e "$root$state" ] || fail "purging left $state"
      [ ! -e "$root$spool" ] || fail "purging left $spool"
      [ ! -e "$root/run/zq-printer-app.sock" ] || fail "removing left the server's socket"
      ! enabled "$app_unit" || fail "purging left the service enabled"
      ;;
  esac
  echo "ok: $case"
done
