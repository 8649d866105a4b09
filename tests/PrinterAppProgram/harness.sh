# shellcheck shell=bash
# Shared by the printer application's program tests (sourced, not run):
# a private folder, the app `zq-printer-app` serving one simulated ZQ on the
# emulated USB bus (zqsim), its printer, jobs sent with ipptool, and the
# stop of everything on every way out.
#
#   . harness.sh
#   harness_init NAME BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#   app_start [ZQSIM_PRINTER_FIELDS]   e.g. ",status=1000,initial=MQTY0430"
#   app_add_printer                    the simulated ZQ as printer $printer
#   job_print FILE FORMAT MEDIA [NAME=VALUE...]  -> job id on stdout
#   job_wait ID                        -> "STATE|REASONS|MESSAGE"
#
# Everything lives in one folder under the build folder, made short because
# the emulated bus and the app put Unix sockets in it (107 bytes at most).
# HOME, XDG_CONFIG_HOME, TMPDIR and SNAP_COMMON point into it: PAPPL keeps a
# root server's control socket and state file in SNAP_COMMON when that is
# set (else in /run and /var/lib, whatever the spool folder), and a user's
# under HOME and TMPDIR. The spool folder is always given. After the stop
# the test fails if anything appeared or changed where a system's printer
# application keeps its state.

harness_init() {
  test_name=$1 build=$2 source=$3 artefacts=$4
  bin=$build/bin
  here=$source/tests/PrinterAppProgram
  app=$bin/zq-printer-app
  zqsim=$bin/zqsim
  probe=$bin/zq_app_probe
  profile=$build/profiles/ZQ_0100.icc
  serial='ZQ 000123'
  printer=ZQ
  started=$SECONDS

  local tool
  for tool in "$app" "$zqsim" "$probe"; do
    [ -x "$tool" ] || { echo "FAIL: $tool is not built (build the targets zq-printer-app zqsim zq_app_probe)" >&2; exit 1; }
  done
  [ -r "$profile" ] || { echo "FAIL: no printer profile at $profile (build zq_profiles)" >&2; exit 1; }

  mkdir -p "$build/pa"
  # A run killed outright (CTest's time limit) could not clean up: its
  # folder goes once the shell that made it is gone.
  local stale
  for stale in "$build/pa/$test_name".*; do
    [ -f "$stale/shell.pid" ] && ! kill -0 "$(cat "$stale/shell.pid")" 2>/dev/null && rm -rf "$stale"
  done
  work=$(mktemp -d "$build/pa/$test_name.XXXXXX")
  chmod 0755 "$work"
  echo $$ >"$work/shell.pid"
  mkdir -p "$work/home" "$work/tmp" "$work/spool" "$work/prints" "$work/out"
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work/tmp SNAP_COMMON=$work
  # ipptool and the app's own commands must never reach a scheduler or a
  # printer application of the system.
  export CUPS_SERVER=/nonexistent/cups.sock
  unset CUPS_USER IPP_PORT
  control=$work/zqsim.sock
  checks=$work/checks.log
  : >"$checks"

  system_places_before=$(system_places)
  zqsim_pid="" app_pid="" watchdog_pid=""
  harness_cleanups=()
  trap harness_cleanup EXIT
  trap 'exit 143' TERM INT HUP
  # Ends the test before CTest's time limit would kill it without its
  # clean-up: stops what the test runs, then the test itself.
  if [ -n "${ZQ_TEST_BUDGET:-}" ]; then
    (
      sleep "$ZQ_TEST_BUDGET"
      echo "FAIL: the test ran past its $ZQ_TEST_BUDGET s" >&2
      pkill -TERM -P $$ 2>/dev/null
      kill -TERM $$ 2>/dev/null
    ) &
    watchdog_pid=$!
  fi
}

# Where a printer application of the system keeps its state, socket and
# spool, and the real user's configuration: each present one with its
# change time, so that a file rewritten by the test counts as well as a new
# one. (As root, PAPPL's main loop keeps its state in /var/lib unless
# SNAP_COMMON is set, whatever the spool folder.)
system_places() {
  local place
  for place in /var/lib/zq-printer-app* /var/spool/zq-printer-app* /run/zq-printer-app* \
    "$(getent passwd "$(id -u)" | cut -d: -f6)"/.config/zq-printer-app*; do
    [ -e "$place" ] && stat -c '%n %Z' "$place"
  done
  return 0
}

say() { echo "# [$((SECONDS - started))s] $*" | tee -a "$checks"; }
fail() {
  echo "FAIL: $*" | tee -a "$checks" >&2
  echo "--- app log (last lines)" >&2
  tail -n 30 "$work/app.log" >&2 2>/dev/null || true
  echo "--- zqsim" >&2
  tail -n 10 "$work/zqsim.err" >&2 2>/dev/null || true
  exit 1
}
skip() { echo "SKIP: $*"; exit 77; }
need() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"; done
}

# Runs COMMAND... at the end (before the app stops): the test's own
# processes and services.
at_exit() { harness_cleanups+=("$*"); }

harness_cleanup() {
  local status=$? entry leaked
  trap - EXIT
  if [ -n "$watchdog_pid" ]; then
    pkill -KILL -P "$watchdog_pid" 2>/dev/null || true
    kill -KILL "$watchdog_pid" 2>/dev/null || true
  fi
  for entry in "${harness_cleanups[@]}"; do eval "$entry" || true; done
  app_stop
  # The artefacts of this run replace those of the last one.
  rm -rf "$artefacts"
  mkdir -p "$artefacts"
  # PAPPL starts a new log file past its size limit, keeping the last one.
  cp "$work"/app.log* "$work/zqsim.err" "$checks" "$artefacts/" 2>/dev/null || true
  cp -r "$work/out/." "$artefacts/" 2>/dev/null || true
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then cp -r "$work/prints" "$artefacts/" 2>/dev/null || true; fi
  rm -rf "$work"
  leaked=$(comm -13 <(echo "$system_places_before" | sort) <(system_places | sort))
  if [ -n "$leaked" ]; then
    echo "FAIL: files in the system's places appeared or changed during the test (or another printer application on this machine wrote them): $leaked" >&2
    [ "$status" = 0 ] && status=1
  fi
  exit "$status"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null && return
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

app_alive() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }

# Starts zqsim with one simulated ZQ (the fields given are added to its
# --printer option) and the app's server under it; returns once the server
# answers on its port and its control socket. ZQ_APP_SERVER_OPTIONS adds
# server options for a run by hand (e.g. "-o auth-service=none").
app_start() {
  local fields=${1:-}
  port=$(free_port)
  uri_base=ipp://localhost:$port
  # shellcheck disable=SC2086  # ZQ_APP_SERVER_OPTIONS holds separate words
  "$zqsim" --save-prints "$work/prints" --control "$control" --printer "serial=\"$serial\"$fields" -- \
    "$app" server -o listen-hostname=localhost -o server-port="$port" -o log-file="$work/app.log" \
    -o log-level=debug -o spool-directory="$work/spool" -o zq-profile="$profile" -o server-options=no-tls \
    ${ZQ_APP_SERVER_OPTIONS:-} >"$work/zqsim.out" 2>"$work/zqsim.err" &
  zqsim_pid=$!
  local _
  for _ in $(seq 150); do
    [ -n "$app_pid" ] || app_pid=$(pgrep -P "$zqsim_pid" | head -n 1 || true)
    if [ -n "$app_pid" ] && [ -S "$(app_socket)" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      say "app up on port $port (zqsim $zqsim_pid, app $app_pid)"
      return 0
    fi
    kill -0 "$zqsim_pid" 2>/dev/null || fail "the app ended at its start: $(tail -n 5 "$work/zqsim.err" "$work/app.log" 2>/dev/null)"
    sleep 0.1
  done
  fail "the app did not answer on port $port within 15 s"
}

# The app's control socket: PAPPL's place for it (root: in SNAP_COMMON).
app_socket() {
  if [ "$(id -u)" = 0 ]; then echo "$SNAP_COMMON/zq-printer-app.sock"; else echo "$TMPDIR/zq-printer-app$(id -u).sock"; fi
}

# One of the app's own commands against the running server. Never without
# it: PAPPL would start a server of its own, with the system's folders.
# In a sanitizer build, PAPPL's own client code (the option list of its
# command line, in libpappl) is left unfreed at the client's exit; the
# server, where our code runs, is checked for leaks as everything else.
app_command() {
  app_alive && [ -S "$(app_socket)" ] || fail "the app's server is not running for \"$*\""
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout 60 "$app" "$@"
}

app_stop() {
  [ -n "$zqsim_pid" ] || return 0
  if kill -0 "$zqsim_pid" 2>/dev/null; then
    # zqsim hands the signal on to the app and ends with it.
    kill -TERM "$zqsim_pid" 2>/dev/null || true
    local _
    for _ in $(seq 100); do kill -0 "$zqsim_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if app_alive; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if kill -0 "$zqsim_pid" 2>/dev/null; then kill -KILL "$zqsim_pid" 2>/dev/null || true; fi
  wait "$zqsim_pid" 2>/dev/null || true
  zqsim_pid=
}

# Runs COMMAND... on the emulated bus the app sees: with zqsim's preload
# library and bus folder, taken from the app's own environment. (The app's
# "devices" command looks for printers in its own process.)
on_bus() {
  local preload bus
  preload=$(tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n 's/^LD_PRELOAD=//p')
  bus=$(tr '\0' '\n' <"/proc/$app_pid/environ" | sed -n 's/^UMOCKDEV_DIR=//p')
  [ -n "$bus" ] || fail "no UMOCKDEV_DIR in the app's environment"
  LD_PRELOAD=$preload UMOCKDEV_DIR=$bus "$@"
}

# Adds the simulated ZQ as printer $printer, with the device URI the app's
# "devices" command lists for it; sets printer_uri. With strict_devices=1 a
# failing "devices" fails the test; otherwise it is noted and the printer
# is added with "autoadd" instead, so that the test can go on to its own
# subject.
strict_devices=${strict_devices:-0}
expected_device_uri="zq://KESTRAD%20SYSTEMS/ZQ?serial=ZQ%20000123"
app_add_printer() {
  local devices uri status=0
  devices=$(on_bus timeout 60 "$app" devices 2>&1) || status=$?
  echo "$devices" >"$work/out/devices.txt"
  uri=$(echo "$devices" | grep -o 'zq://[^ ]*' | head -n 1 || true)
  if [ "$status" = 0 ] && [ "$uri" = "$expected_device_uri" ]; then
    app_command add -d "$printer" -m kestrad_zq -v "$uri" >"$work/add.out" 2>&1 ||
      fail "zq-printer-app add failed: $(cat "$work/add.out")"
  else
    local why
    why="zq-printer-app devices (exit $status) does not list the simulated ZQ as $expected_device_uri: $(echo "$devices" | tail -n 3 | tr '\n' ' ')"
    [ "$strict_devices" = 1 ] && fail "$why"
    say "NOTE: $why; adding it with autoadd"
    on_bus app_command autoadd >"$work/add.out" 2>&1 || fail "zq-printer-app autoadd failed: $(cat "$work/add.out")"
    # autoadd names the printer after its make and model.
    local _ listed=
    for _ in $(seq 50); do
      listed=$(ipptool -c -T 10 "$uri_base/ipp/system" "$here/printer-names.test" 2>&1 || true)
      printer=$(echo "$listed" | grep -o "ipp://[^/]*/ipp/print/[^,\" ]*" | head -n 1 | sed 's|.*/ipp/print/||' || true)
      [ -n "$printer" ] && break
      sleep 0.1
    done
    [ -n "$printer" ] || fail "autoadd added no printer: $(cat "$work/add.out"); Get-Printers: $listed"
  fi
  printer_uri=$uri_base/ipp/print/$printer
  local _
  for _ in $(seq 50); do
    printer_state >/dev/null 2>&1 && { say "printer $printer added ($printer_uri)"; return 0; }
    sleep 0.1
  done
  fail "the printer $printer_uri does not answer after it was added"
}

# "STATE|REASONS" of the printer; fails when the server does not answer.
printer_state() {
  local out
  out=$(timeout 30 ipptool -c -T 10 "$printer_uri" "$here/printer-state.test" 2>&1) || { echo "$out"; return 1; }
  echo "$out" | sed -n 2p | csv_fields
}

# CSV (ipptool -c) values, double quotes removed, joined with "|".
csv_fields() {
  awk '{
    out = ""; field = ""; quoted = 0
    for (i = 1; i <= length($0); i++) {
      c = substr($0, i, 1)
      if (c == "\"") { quoted = !quoted; continue }
      if (c == "," && !quoted) { out = out field "|"; field = ""; continue }
      field = field c
    }
    print out field
  }'
}

# The ipptool test of one Print-Job of FILE in FORMAT on MEDIA ("-": no
# media attribute), with job attributes given as NAME=TYPE:VALUE (e.g.
# printer-resolution=resolution:300x600dpi, print-scaling=keyword:fill,
# orientation-requested=enum:landscape, white-frame=boolean:true), or as
# raw=ATTR-LINE.
print_test() {
  local file=$1 format=$2 media=$3 pair name type value
  shift 3
  printf '{\n\tNAME "Print-Job %s"\n\tOPERATION Print-Job\n\tGROUP operation-attributes-tag\n' "$(basename "$file")"
  printf '\tATTR charset attributes-charset utf-8\n\tATTR naturalLanguage attributes-natural-language en\n'
  printf '\tATTR uri printer-uri $uri\n\tATTR name requesting-user-name $user\n'
  printf '\tATTR mimeMediaType document-format "%s"\n\tATTR name job-name "%s"\n' "$format" "$(basename "$file")"
  printf '\tGROUP job-attributes-tag\n'
  [ "$media" = - ] || printf '\tATTR keyword media "%s"\n' "$media"
  for pair in "$@"; do
    # "raw=LINE": an ATTR line as it is (a collection, say)
    if [ "${pair%%=*}" = raw ]; then printf '\tATTR %s\n' "${pair#raw=}"; continue; fi
    name=${pair%%=*} type=${pair#*=}
    value=${type#*:} type=${type%%:*}
    printf '\tATTR %s %s "%s"\n' "$type" "$name" "$value"
  done
  printf '\tFILE "%s"\n' "$file"
  # A raster job is refused as busy while another prints: send it again.
  printf '\tSTATUS successful-ok\n\tSTATUS server-error-busy REPEAT-MATCH\n'
  printf '\tEXPECT job-id OF-TYPE integer\n\tDISPLAY job-id\n}\n'
}

# Sends FILE as one Print-Job (arguments as print_test); the job's id on
# standard output. ipptool's account of a refused job goes to the checks
# log and the status is 1.
job_print() {
  local test out id
  test=$(mktemp "$work/print.XXXXXX")
  print_test "$@" >"$test"
  out=$(timeout 120 ipptool -t -T 60 "$printer_uri" "$test" 2>&1)
  echo "$out" >"$work/last-print.out"
  id=$(echo "$out" | sed -n 's/^ *job-id (integer) = \([0-9]*\).*/\1/p' | head -n 1)
  if [ -z "$id" ]; then
    { echo "--- Print-Job of $1 refused:"; cat "$test"; echo "$out"; } >>"$checks"
    # Every later job would be refused the same way, each after ipptool's
    # attempts to authenticate.
    if echo "$out" | grep -q 'client-error-not-authenticated'; then
      echo "FAIL: the app asks for authentication before it takes a Print-Job: $(echo "$out" | grep -m 1 'status-code')" |
        tee -a "$checks" >&2
      kill -TERM $$
    fi
    return 1
  fi
  echo "$id"
}

# Waits until job ID is over (at most 90 s); "STATE|REASONS|MESSAGE".
job_wait() {
  local id=$1 line state _
  for _ in $(seq 900); do
    line=$(timeout 30 ipptool -c -T 10 -d "job=$id" "$printer_uri" "$here/job-state.test" 2>/dev/null | sed -n 2p | csv_fields)
    state=${line%%|*}
    case $state in
    completed | aborted | canceled) echo "$line"; return 0 ;;
    esac
    app_alive || { echo "server-gone||the app ended while job $id was under way"; return 0; }
    sleep 0.1
  done
  echo "timeout|${line#*|}"
}

# The simulated printer's account of its prints, one line each.
zq_prints() { "$zqsim" --send --control "$control" prints 1; }
zq_print_count() { zq_prints | grep -c '^print ' || true; }
zq_send() { "$zqsim" --send --control "$control" "$@"; }

# The test pictures, in DIR: upright (4 x 6 in) and sideways (6 x 4 in)
# pages with a black mark in the top-left corner and a grey one in the
# top-right, as .ps, .jpg, .png (150 dpi) and .pdf. The marks cover 40% of
# each side from the corner, so that the probe's points (25% in) still fall
# on them when a picture is cropped to fill a sheet of another shape, and
# past the white bands when it is fitted into one.
make_pictures() {
  local dir=$1 shape name w h
  mkdir -p "$dir"
  for shape in upright:288:432 sideways:432:288; do
    IFS=: read -r name w h <<<"$shape"
    awk -v w="$w" -v h="$h" 'BEGIN {
      printf "1 setgray 0 0 %g %g rectfill\n", w, h
      printf "0 setgray 0 %g %g %g rectfill\n", h * 0.6, w * 0.4, h * 0.4
      printf "0.5 setgray %g %g %g %g rectfill\nshowpage\n", w * 0.6, h * 0.6, w * 0.4, h * 0.4
    }' >"$dir/$name.ps"
    local gs_common=(-q -dSAFER -dBATCH -dNOPAUSE -dDEVICEWIDTHPOINTS="$w" -dDEVICEHEIGHTPOINTS="$h" -dFIXEDMEDIA)
    gs "${gs_common[@]}" -sDEVICE=jpeg -r150 -dJPEGQ=95 -sOutputFile="$dir/$name.jpg" "$dir/$name.ps" &&
      gs "${gs_common[@]}" -sDEVICE=png16m -r150 -sOutputFile="$dir/$name.png" "$dir/$name.ps" &&
      gs "${gs_common[@]}" -sDEVICE=pdfwrite -sOutputFile="$dir/$name.pdf" "$dir/$name.ps" ||
      fail "ghostscript could not make the test pictures"
  done
}

# Where the marks of a test picture are on the print the simulated ZQ saved:
# "ok", or what is wrong. The print's picture has the head's dots across
# and the paper's length down; PAPER_SHAPE says which of its edges are the
# paper's short sides: wide (left and right), tall (top and bottom) or
# square. The picture must not be mirrored, and its top edge must lie along
# a short side for an upright picture, along a long one for one on its side.
#   check_marks PNG upright|sideways wide|tall|square
check_marks() {
  local png=$1 picture=$2 paper=$3 corners tl tr bl br
  corners=$("$probe" corners "$png") || { echo "unreadable print $png"; return; }
  read -r _ tl tr bl br <<<"$(echo "$corners" | sed 's/[a-z]*=//g')"
  local c="" v
  for v in "$tl" "$tr" "$br" "$bl"; do # clockwise from the top-left
    if [ "$v" -le 60 ]; then c+=d; elif [ "$v" -ge 215 ]; then c+=l; else c+=m; fi
  done
  # The picture's top edge runs clockwise from its black mark to its grey
  # one; the two other corners are white.
  local edge
  case $c in
  dmll) edge=top ;; ldml) edge=right ;; lldm) edge=bottom ;; mlld) edge=left ;;
  mdll | lmdl | llmd | dllm) echo "mirrored ($corners)"; return ;;
  *) echo "marks not found ($corners)"; return ;;
  esac
  local want
  case $paper:$picture in
  square:*) want="top right bottom left" ;;
  wide:upright | tall:sideways) want="left right" ;;
  wide:sideways | tall:upright) want="top bottom" ;;
  esac
  case " $want " in
  *" $edge "*) echo ok ;;
  *) echo "the picture's top edge lies along the print's $edge edge, expected $want ($corners)" ;;
  esac
}
