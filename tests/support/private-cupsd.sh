#!/usr/bin/env bash
# A private CUPS scheduler for tests, entirely inside one folder: it touches
# nothing under /etc or /usr and listens on a loopback port and a socket of
# its own.
#
#   private-cupsd.sh start DIR [NAME=VALUE...]   start; NAME=VALUE become SetEnv lines
#                                                 (they reach filters and backends)
#   private-cupsd.sh stop DIR                    stop and wait
#
# After start, DIR/env holds CUPS_SERVER=DIR/run/cups.sock for clients, and
# DIR/serverbin/backend is where a test puts its backend (replace the link,
# never write through it).
set -euo pipefail

command=${1:?start or stop}
dir=${2:?folder}

stop() {
  if [ -f "$dir/run/cupsd.pid" ]; then
    pid=$(cat "$dir/run/cupsd.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/run/cupsd.pid"
  fi
}

case $command in
stop) stop; exit 0 ;;
start) ;;
*) echo "unknown command $command" >&2; exit 2 ;;
esac
shift 2

dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
chmod 0755 "$dir"
mkdir -p "$dir"/{etc,spool,tmp,cache,state,log,run,serverbin,ppd}
chmod 0755 "$dir"/{etc,cache,state,log,run,serverbin,ppd}
chmod 1777 "$dir/tmp"
chmod 0710 "$dir/spool"
chgrp lp "$dir/spool" 2>/dev/null || true

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Every program of the system's ServerBin, linked; a test replaces a link
# with a file of its own (rm first: writing through the link would change
# the system's file).
for kind in backend filter cgi-bin daemon driver monitor notifier; do
  mkdir -p "$dir/serverbin/$kind"
  chmod 0755 "$dir/serverbin/$kind"
  if [ -d "/usr/lib/cups/$kind" ]; then
    for f in /usr/lib/cups/"$kind"/*; do
      [ -e "$f" ] && ln -sf "$f" "$dir/serverbin/$kind/"
    done
  fi
done

{
  echo "ServerRoot $dir/etc"
  echo "RequestRoot $dir/spool"
  echo "TempDir $dir/tmp"
  echo "CacheDir $dir/cache"
  echo "StateDir $dir/state"
  echo "ErrorLog $dir/log/error_log"
  echo "AccessLog $dir/log/access_log"
  echo "PageLog $dir/log/page_log"
  echo "Printcap $dir/printcap"
  echo "SystemGroup root"
  echo "FileDevice Yes"
  echo "ServerBin $dir/serverbin"
  for assignment in "$@"; do
    echo "SetEnv ${assignment%%=*} ${assignment#*=}"
  done
  # In the sanitizer build, filters and backends run with the same options
  # as everything else (cupsd clears their environment).
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    if [ -n "${!name:-}" ]; then echo "SetEnv $name ${!name}"; fi
  done
} >"$dir/etc/cups-files.conf"

cat >"$dir/etc/cupsd.conf" <<CONF
LogLevel debug
MaxLogSize 0
Listen 127.0.0.1:$port
Listen $dir/run/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
JobRetryInterval 1
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

/usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! >"$dir/run/cupsd.pid"
for _ in $(seq 100); do
  if lpstat -h "$dir/run/cups.sock" -r 2>/dev/null | grep -q 'is running'; then
    echo "CUPS_SERVER=$dir/run/cups.sock" >"$dir/env"
    echo "CUPS_PORT=$port" >>"$dir/env"
    exit 0
  fi
  if ! kill -0 "$(cat "$dir/run/cupsd.pid")" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "private cupsd did not start:" >&2
cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
stop
exit 1
