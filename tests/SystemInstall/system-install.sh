#!/usr/bin/env bash
# The packages on the real system, the way a user meets them: install the
# driver and the desktop .deb with apt, plug in a ZQ (a simulated one on an emulated USB bus), see the
# status daemon give it a queue in the system's CUPS scheduler, print the
# sample photo to it (also by standard media names), open the printer utility
# and its status window (for the queue, and as from the menu), then
# remove everything with the uninstall helper and check that the system is
# as it was before. Then the printer application's package on its own:
# installed, its server started as its unit starts it, the plugged-in ZQ
# served as an IPP printer, stopped, purged, and the system as before.
#
#   system-install.sh BUILD_DIR
#
# Installs into the real system paths: run only in CI or when asked for
# (ZQ_SYSTEM_TESTS=1 bash scripts/run-tests.sh), as root, on a machine whose
# package and queues may be touched. It refuses to run when the package is
# installed already, and leaves no file of the package behind, also when it
# fails halfway.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
bin=$build/bin
serial='ZQ SYS001'
serial_uri='ZQ%20SYS001'
queue=KESTRAD_SYSTEMS_ZQ

if [ "${2:-}" = --inside ]; then
  # ---- inside zqsim: the emulated bus is in our environment
  work=$3
  . "$work/paths"
  daemon_pid=
  stop_daemon() {
    if [ -n "$daemon_pid" ]; then
      kill -INT "$daemon_pid" 2>/dev/null || true
      wait "$daemon_pid" 2>/dev/null || true
      daemon_pid=
    fi
  }
  trap stop_daemon EXIT
  wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.2; done
    return 1
  }
  fail() { echo "FAIL: $*" >&2; exit 1; }

  echo "== The installed status daemon, as its unit starts it: no arguments, no environment of ours"
  # A cache folder of the wrong mode, as an administrator's chmod leaves
  # it: the daemon sets it right.
  # (Only where the package makes the folder; the maker's layout leaves it.)
  [ -z "$folder_mode" ] || chmod 0755 "$cache_folder"
  env -u ZQ_CACHE_FOLDER -u ZQ_PPD_PATH "$daemon" >"$work/infozq.out" 2>&1 &
  daemon_pid=$!
  has_queue() { lpstat -v "$queue" 2>/dev/null | grep -qF "kgpbackend://KESTRAD%20SYSTEMS/ZQ?serial=$serial_uri"; }
  wait_for 20 has_queue || { cat "$work/infozq.out" >&2; fail "no queue $queue in the system's scheduler"; }
  lpstat -v "$queue"
  lpoptions -p "$queue" | tr ' ' '\n' | grep -q "^printer-make-and-model=" || fail "the queue has no model"

  # The scheduler clears a backend's environment, and umockdev's preload
  # library is how a process sees the emulated bus: for the print, the
  # installed backend runs behind a wrapper that puts the preload back.
  # The installed file is put back before the package is removed.
  mv "$backend" "$work/kgpbackend.installed"
  printf '#!/bin/sh\nUMOCKDEV_DIR=%s LD_PRELOAD=%s exec %s "$@"\n' "$UMOCKDEV_DIR" "$LD_PRELOAD" \
    "$work/kgpbackend.installed" >"$backend"
  chmod 0700 "$backend"
  restore_backend() { mv -f "$work/kgpbackend.installed" "$backend"; }
  trap 'restore_backend; stop_daemon' EXIT

  echo "== lp the sample photo to the queue"
  id=$(lp -d "$queue" -t system-install -o PageSize=153x102mm "$root/samples/sample-photo.jpg" |
    sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
  [ -n "$id" ] || fail "lp did not take the job"
  done_job() { lpstat -W completed -o "$queue" 2>/dev/null | grep -q "^$queue-$id "; }
  if ! wait_for 120 done_job; then
    lpstat -l -o "$queue" >&2 || true
    tail -n 40 /var/log/cups/error_log >&2 || true
    fail "job $id did not complete"
  fi
  echo "   job $id completed"
  prints=$("$bin/zqsim" --send --control "$ZQSIM_CONTROL" prints 1 | grep -v '^ok$' || true)
  echo "$prints" | sed 's/^/   /'
  ls "$work/prints"/print-*.png >/dev/null 2>&1 || fail "the printer received no valid print"

  echo "== Standard media names choose the matching print"
  # media name | the print the printer must receive: its IMAGE MULTICUT (the
  # media) and its size, head width x lines at the default 300 x 600 dpi.
  number=$(printf '%s\n' "$prints" | grep -c '^print ' || true)
  while IFS='|' read -r media want; do
    [ -n "$media" ] || continue
    id=$(lp -d "$queue" -t "media $media" -o "media=$media" "$root/samples/sample-photo.jpg" |
      sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p')
    [ -n "$id" ] || fail "lp -o media=$media did not take the job"
    wait_for 120 done_job || fail "job $id (media=$media) did not complete"
    number=$((number + 1))
    print=$("$bin/zqsim" --send --control "$ZQSIM_CONTROL" prints 1 | grep "^print $number " || true)
    echo "   media=$media: $print"
    case "$print" in
      "print $number valid $want "*) ;;
      *) fail "media=$media gave \"$print\", want \"print $number valid $want\"" ;;
    esac
  done <<'EOT'
na_5x7_5x7in|multicut=3 size=1920x4276
4x6|multicut=2 size=1920x2480
oe_photo-l_3.5x5in|multicut=1 size=1920x2176
na_index-4x6-ext_6x8in|multicut=4 size=1920x4872
EOT

  echo "== The printer utility for the queue opens the status window"
  cache=$cache_folder
  info=$cache/ZQ_$serial_uri.log
  rm -f "$info"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/xdg "$utility" "$queue" >"$work/utility.out" 2>&1 ||
    fail "the printer utility failed: $(cat "$work/utility.out")"
  window_pid=
  find_window() { window_pid=$(pgrep -f "^$statusinfo " | head -n 1) && [ -n "$window_pid" ]; }
  wait_for 10 find_window || fail "no status window started: $(cat "$work/utility.out")"
  wait_for 10 test -e "$cache/ZQ_${serial_uri}_UTIL" || fail "the status window made no request file: $(ls -la "$cache"; cat "$work/utility.out")"
  wait_for 10 grep -qs "^PRINTER_SERIAL_NO=\"$serial_uri\"" "$info" || fail "the daemon wrote no information file for the window"
  sed 's/^/   /' "$info"
  [ -z "$folder_mode" ] || [ "$(stat -c %a "$cache_folder")" = "$folder_mode" ] ||
    fail "the daemon left the cache folder with mode $(stat -c %a "$cache_folder"), not $folder_mode"
  kill -TERM "$window_pid"
  wait_for 10 test ! -e "$cache/ZQ_${serial_uri}_UTIL" || fail "the status window left its request file"

  echo "== From the applications menu (no queue named), the status window of the one ZQ opens"
  grep -q '^Keywords=.*printer;status;' "$menu_entry" || fail "the menu entry has no keywords for \"printer status\""
  ! grep -q '^NoDisplay=true' "$menu_entry" || fail "the menu entry is hidden"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/xdg "$utility" >"$work/utility.out" 2>&1 ||
    fail "the printer utility from the menu failed: $(cat "$work/utility.out")"
  wait_for 10 find_window || fail "no status window started from the menu: $(cat "$work/utility.out")"
  wait_for 10 test -e "$cache/ZQ_${serial_uri}_UTIL" || fail "the status window from the menu made no request file"
  kill -TERM "$window_pid"
  wait_for 10 test ! -e "$cache/ZQ_${serial_uri}_UTIL" || fail "the status window left its request file"

  # What systemctl stop does on a machine that systemd runs: the daemon ends
  # before its files go.
  restore_backend
  trap stop_daemon EXIT
  stop_daemon
  exit 0
fi

if [ "${2:-}" = --inside-app ]; then
  # ---- inside zqsim: the printer application's server, as its unit runs it
  work=$3
  . "$work/app-paths"
  app_pid=
  fail() { echo "FAIL: $*" >&2; [ ! -f "$work/app.log" ] || tail -n 40 "$work/app.log" >&2; exit 1; }
  wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    while [ $SECONDS -le $deadline ]; do "$@" && return 0; sleep 0.2; done
    return 1
  }
  # The unit's command lines, word by word.
  read -r -a start <<<"$(sed -n 's/^ExecStart=//p' "$app_unit")"
  read -r -a stop <<<"$(sed -n 's/^ExecStopPost=//p' "$app_unit")"
  port=$(sed -n 's/^ExecStart=.*server-port=\([0-9]*\).*/\1/p' "$app_unit")
  [ "${start[0]}" = "$app" ] && [ -n "$port" ] || fail "the unit does not start $app on a port: ${start[*]}"
  # What systemd makes for the unit before it starts it (StateDirectory=).
  state_name=$(sed -n 's/^StateDirectory=//p' "$app_unit")
  state_mode=$(sed -n 's/^StateDirectoryMode=//p' "$app_unit")
  [ "/var/lib/$state_name" = "$state_folder" ] || fail "the unit's StateDirectory= is not $state_folder"
  mkdir -p -m "${state_mode:-0755}" "$state_folder"

  echo "== ${start[*]}"
  # Its log into the work folder, as this machine may have no syslog (a
  # later -o of the same name wins).
  "${start[@]}" -o "log-file=$work/app.log" -o log-level=info &
  app_pid=$!
  stop_app() {
    if [ -n "$app_pid" ]; then
      kill -TERM "$app_pid" 2>/dev/null || true
      wait "$app_pid" 2>/dev/null || true
      app_pid=
    fi
  }
  trap stop_app EXIT
  # The plugged-in ZQ becomes the printer ZQ by itself.
  printer_uri=ipp://localhost:$port/ipp/print/ZQ
  answers() { ipptool -q -T 5 "$printer_uri" get-printer-attributes.test 2>/dev/null; }
  wait_for 30 answers || fail "no printer ZQ at $printer_uri"
  ipptool -tv -T 5 "$printer_uri" get-printer-attributes.test >"$work/attributes.txt" 2>&1 ||
    fail "Get-Printer-Attributes failed: $(tail -n 5 "$work/attributes.txt")"
  for attribute in printer-make-and-model printer-state device-uri printer-uri-supported; do
    grep -m 1 " $attribute (" "$work/attributes.txt" | sed 's/^ */   /' | grep . || true
  done
  grep -q "printer-uri-supported (.*= ipp://localhost:$port/ipp/print/ZQ" "$work/attributes.txt" ||
    fail "the printer's URI is not on this computer's loopback name and the unit's port"
  for folder in "$state_folder" "$spool_folder"; do
    [ "$(stat -c '%a %U' "$folder")" = "700 root" ] || fail "$folder is not 0700 root: $(stat -c '%a %U' "$folder")"
  done

  echo "== Stopped as systemctl stop does: SIGTERM, then ${stop[*]}"
  stop_app
  "${stop[@]}" || fail "${stop[*]} failed"
  grep -qs "serial=$serial_uri" "$state_folder"/*.state ||
    fail "the server saved no state with the printer of serial $serial_uri in $state_folder"
  exit 0
fi

# ---- outside: install, run the rest inside zqsim, uninstall, compare
[ "$(id -u)" = 0 ] || { echo "system-install: needs root" >&2; exit 1; }
package_name=kestrad-zq
desktop_package=kestrad-zq-desktop
app_package=kestrad-zq-printer-app
for p in "$package_name" "$desktop_package" "$app_package"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "system-install: $p is installed on this machine already; not touching it" >&2
    exit 1
  fi
done
# The cache folder as the build's table of installed paths names it.
cache_folder=$(sed -n 's/^inline constexpr const char\* kCacheFolder = "\(.*\)";$/\1/p' "$build/src/Shared/InstalledPaths.h")
[ -n "$cache_folder" ] || { echo "system-install: no cache folder in the build's installed paths" >&2; exit 1; }
# The printer application's folders, likewise.
installed_path() { sed -n "s/^inline constexpr const char\\* $1 = \"\\(.*\\)\";\$/\\1/p" "$build/src/Shared/InstalledPaths.h"; }
state_folder=$(installed_path kPrinterAppStateFolder)
spool_folder=$(installed_path kPrinterAppSpoolFolder)
[ -n "$state_folder" ] && [ -n "$spool_folder" ] ||
  { echo "system-install: no printer application folders in the build's installed paths" >&2; exit 1; }

work=$(mktemp -d /tmp/zqi.XXXXXX)
chmod 0755 "$work"
mkdir -p "$work/tmp" "$work/prints" "$work/xdg"
chmod 0700 "$work/xdg"

# What the package touches, as it is now: files and links with their modes,
# dpkg's knowledge of the package, the scheduler's queues.
snapshot() {
  # (find complains about the folders that do not exist yet)
  { find /Library /usr/lib/cups/backend /usr/lib/cups/filter /usr/lib/kestrad-zq /usr/libexec /usr/bin /usr/sbin \
    /lib/systemd/system /etc/systemd/system /lib/udev/rules.d /usr/lib/tmpfiles.d /run/kestrad-zq "$cache_folder" \
    /usr/share/applications /usr/share/metainfo /usr/share/polkit-1/actions /usr/share/ppd /usr/share/doc \
    /usr/share/color /usr/share/icons/hicolor/128x128 /usr/share/man/man1 /usr/share/man/man8 \
    /usr/share/lintian/overrides /var/lib/systemd/deb-systemd-helper-enabled \
    /var/lib/systemd/deb-systemd-helper-masked /usr/share/kestrad-zq-printer-app "$state_folder" "$spool_folder" \
    /run/zq-printer-app.sock -printf '%p %y %m %l\n' 2>/dev/null || true; } | sort -u
  ls /var/lib/dpkg/info/ | grep "^kestrad-zq" || true
  for p in "$package_name" "$desktop_package" "$app_package"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null || echo "$p unknown to dpkg"
  done
  lpstat -v 2>/dev/null | sort || true
}

# The system's scheduler: the one running, or one started for the test.
cupsd_pid=
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  mkdir -p /run/cups
  /usr/sbin/cupsd -f &
  cupsd_pid=$!
  for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q "is running" && break; sleep 0.1; done
  lpstat -r | grep -q "is running" || { echo "system-install: the system's cupsd did not start" >&2; exit 1; }
fi

helper_answer=
cleanup() {
  local status=$?
  trap - EXIT
  if [ "$status" != 0 ]; then
    echo "== Failed: removing the package so that the machine is left as it was" >&2
    lpadmin -x "$queue" 2>/dev/null || true
    dpkg --purge "$desktop_package" "$package_name" "$app_package" >/dev/null 2>&1 || true
  fi
  if [ -n "$cupsd_pid" ]; then
    kill -TERM "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

snapshot >"$work/before"

# The packages as the build makes them now.
(cd "$build" && cpack -B "$work/package" >"$work/cpack.log") || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/package/"$package_name"_*.deb)
desktop_deb=$(ls "$work"/package/"$desktop_package"_*.deb)
app_deb=$(ls "$work"/package/"$app_package"_*.deb)

echo "== The driver alone, as on a print server: no Qt among everything it needs"
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/,/ /g; s/|/ /g') 2>/dev/null |
  grep -v '^ ' | sort -u)
if echo "$closure" | grep -i 'qt'; then
  echo "FAIL: the driver package's dependencies pull in Qt (above)" >&2
  exit 1
fi
echo "   $(echo "$closure" | wc -l) packages in its dependency closure, none of them Qt"

echo "== apt-get install $(basename "$deb") $(basename "$desktop_deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" "$desktop_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
dpkg-query -W -f='   ${Package} ${Version}: ${db:Status-Status}\n' "$package_name" "$desktop_package"
[ "$(stat -c '%a %U' "$cache_folder")" = "1777 root" ] || [ "$cache_folder" != /run/kestrad-zq ] ||
  { echo "FAIL: installing did not make the cache folder $cache_folder with mode 1777" >&2; exit 1; }

# Where the packages put their files, as dpkg lists them.
files=$(dpkg -L "$package_name" "$desktop_package")
pick() { echo "$files" | grep -E "$1" | head -n 1; }
cat >"$work/paths" <<EOF
root=$root
bin=$bin
daemon=$(pick '/infozq$')
backend=$(pick '/backend/kgpbackend$')
utility=$(pick '/StatusUtilityZQ$')
statusinfo=$(pick '/StatusInfoZQ$')
helper=$(pick '/com\.kestrad\.UninstallHelperZQ$')
menu_entry=$(pick '/com\.kestrad\.StatusUtilityZQ\.desktop$')
unit=$(pick '/infozq\.service$')
cache_folder=$cache_folder
folder_mode=$(stat -c %a "$cache_folder" 2>/dev/null)
EOF
. "$work/paths"
for path in "$daemon" "$backend" "$utility" "$statusinfo" "$helper" "$unit" "$menu_entry"; do
  [ -n "$path" ] && [ -e "$path" ] || { echo "FAIL: a program of the package is missing" >&2; exit 1; }
done
[ "$(stat -c '%a %U' "$backend")" = "700 root" ] || { echo "FAIL: the backend is not 0700 root" >&2; exit 1; }
[ -L /etc/systemd/system/multi-user.target.wants/infozq.service ] ||
  { echo "FAIL: installing did not enable the daemon's unit" >&2; exit 1; }
systemd-analyze verify "$unit" 2>&1 | grep -v "^$" | sed 's/^/   unit: /' || true
lpinfo -m 2>/dev/null | grep -i "kestrad" | sed 's/^/   model: /' | grep -q . ||
  { echo "FAIL: CUPS does not list the ZQ among its models" >&2; exit 1; }
lpinfo -m | grep -i kestrad | sed 's/^/   model: /'
[ "$(lpinfo -m 2>/dev/null | grep -c 'KESTRAD SYSTEMS ZQ')" = 1 ] ||
  { echo "FAIL: CUPS lists the ZQ more than once among its models" >&2; exit 1; }

echo "== A ZQ (serial \"$serial\") is plugged in"
TMPDIR=$work/tmp "$bin/zqsim" --quiet --save-prints "$work/prints" --control "$work/control.sock" \
  --printer "serial=\"$serial\"" -- bash "$0" "$build" --inside "$work"

echo "== Uninstall through the helper"
lpadmin -x "$queue"  # the helper leaves queues to the user, as on the maker's other systems
helper_answer=$(printf 'KZQU\001R\000\011Uninstall' | "$helper" | od -An -tx1 | tr -d ' \n')
[ "$helper_answer" = "4b5a51550141000101" ] || { echo "FAIL: the helper answered '$helper_answer', not true" >&2; exit 1; }
echo "   the helper answered true"

snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "FAIL: the system is not as it was before the package (above: - before, + after)" >&2
  exit 1
fi
echo "ok: installed, printed, shown and removed through the helper; the system is as it was before"

echo "== Installed again, used, and purged with apt"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" "$desktop_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
# What the programs leave at run time: the cache folder with an information
# file, a request file and a folder a user made in the world-writable folder.
mkdir -p "$cache_folder/someone's"
printf '#PRINTER_INFORMATION\n' >"$cache_folder/ZQ_$serial_uri.log"
: >"$cache_folder/ZQ_${serial_uri}_UTIL"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$desktop_package" "$package_name" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "FAIL: purging the package left the system changed (above: - before, + after)" >&2
  exit 1
fi
echo "ok: purged with apt; the system is as it was before"

echo "== The printer application's package, on its own: apt-get install $(basename "$app_deb")"
# Without what it only recommends (avahi-daemon, which announces shared
# printers): purging the package would leave those, and the system must
# come back as it was.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$app_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
dpkg-query -W -f='   ${Package} ${Version}: ${db:Status-Status}\n' "$app_package"
for p in "$package_name" "$desktop_package"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "FAIL: installing the printer application installed $p" >&2
    exit 1
  fi
done
app_files=$(dpkg -L "$app_package")
app_pick() { echo "$app_files" | grep -E "$1" | head -n 1; }
cat >"$work/app-paths" <<EOF
app=$(app_pick '/bin/zq-printer-app$')
app_unit=$(app_pick '/zq-printer-app\.service$')
app_profile=$(app_pick '/ZQ_0100\.icc$')
state_folder=$state_folder
spool_folder=$spool_folder
serial_uri=$serial_uri
EOF
. "$work/app-paths"
[ -n "$app" ] && [ "$(stat -c '%a %U' "$app")" = "755 root" ] ||
  { echo "FAIL: no program zq-printer-app, 0755 root, in the package" >&2; exit 1; }
cmp -s "$app_profile" "$build/profiles/ZQ_0100.icc" || { echo "FAIL: the package's printer profile is not the build's" >&2; exit 1; }
[ -L /etc/systemd/system/multi-user.target.wants/zq-printer-app.service ] ||
  { echo "FAIL: installing did not enable the printer application's unit" >&2; exit 1; }
# (It also looks up the unit's manual page, with man where there is one.)
man_check=--man=yes
command -v man >/dev/null || man_check=--man=no
verify=$(systemd-analyze verify "$man_check" "$app_unit" 2>&1) ||
  { echo "$verify" >&2; echo "FAIL: systemd-analyze verify $app_unit" >&2; exit 1; }
[ -z "$verify" ] || { echo "$verify" >&2; echo "FAIL: systemd-analyze verify has findings in $app_unit" >&2; exit 1; }

echo "== A ZQ (serial \"$serial\") is plugged in"
TMPDIR=$work/tmp "$bin/zqsim" --quiet --save-prints "$work/prints" --control "$work/control-app.sock" \
  --printer "serial=\"$serial\"" -- bash "$0" "$build" --inside-app "$work"

echo "== apt-get purge $app_package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$app_package" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
for folder in "$state_folder" "$spool_folder"; do
  [ ! -e "$folder" ] || { echo "FAIL: purging left $folder" >&2; exit 1; }
done
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "FAIL: purging the printer application left the system changed (above: - before, + after)" >&2
  exit 1
fi
echo "ok: the printer application installed, served the ZQ, stopped and purged; the system is as it was before"
