#!/usr/bin/env bash
# The printer's state stays current while a job holds the printer: PAPPL
# asks a printer how it is only while it is idle, so the job itself asks
# between the packets of its command stream.
#
#   status-during-job.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#
# A long job (copies of a 6 x 8 in photo at 600 x 600 dpi) prints; while it
# is under way the simulated printer's ribbon is set from 650 to 350 of 700
# prints left. IPP clients must see the ribbon at 50% while the job is still
# processing, and the total count the printer reports when it ends.
set -euo pipefail

build=$1 source=$2 artefacts=$3
. "$source/tests/PrinterAppProgram/harness.sh"
need ipptool
harness_init during "$build" "$source" "$artefacts"

# "STATE|LEVEL|COUNT" as an IPP client sees them.
supply_state() {
  timeout 30 ipptool -c -T 10 "$printer_uri" "$here/printer-supply.test" 2>/dev/null | sed -n 2p | csv_fields
}

app_start ",media=PC310,initial=MQTY0700,remain=MQTY0650,total=CL00001234"
app_add_printer
before=$(supply_state)
say "before the job: $before"
case $before in *"|92|"*) ;; *) fail "the ribbon is not at 92% before the job: $before" ;; esac

id=$(job_print "$source/samples/sample-photo.jpg" image/jpeg na_index-4x6-ext_6x8in \
  printer-resolution=resolution:600x600dpi copies=integer:6) || fail "the job was refused"
say "job $id sent"

# Once the job is under way, the printer's ribbon changes.
for _ in $(seq 300); do
  state=$(timeout 30 ipptool -c -T 10 -d "job=$id" "$printer_uri" "$here/job-state.test" 2>/dev/null | sed -n 2p | csv_fields)
  [ "${state%%|*}" = processing ] && break
  sleep 0.1
done
[ "${state%%|*}" = processing ] || fail "job $id never was processing: $state"
zq_send set 1 remain MQTY0350 >/dev/null || fail "zqsim did not take the ribbon's count"
say "the printer now has 350 of 700 prints left"

# The job asks between packets, at most once a second; a page's colour
# processing (seconds under the sanitizers) sends none.
seen=
for _ in $(seq 300); do
  now=$(supply_state)
  job=$(timeout 30 ipptool -c -T 10 -d "job=$id" "$printer_uri" "$here/job-state.test" 2>/dev/null | sed -n 2p | csv_fields)
  case $now in
  *"|50|"*)
    [ "${job%%|*}" = processing ] || fail "the ribbon at 50% was seen only once the job was over ($job)"
    seen=$now
    break
    ;;
  esac
  [ "${job%%|*}" = processing ] || fail "the job ended and the ribbon was never seen at 50% during it: $now"
  sleep 0.1
done
[ -n "$seen" ] || fail "IPP clients did not see the ribbon at 50% within 30 s of the change: $now"
say "during the job: $seen (job $job)"

end=$(job_wait "$id")
[ "${end%%|*}" = completed ] || fail "job $id did not complete: $end"
# The printer counts each print; the job's last look reads the count.
after=$(supply_state)
count=$(echo "$after" | cut -d'|' -f3)
[ "$count" = $((1234 + $(zq_print_count))) ] || fail "after the job the total count is \"$count\", the printer's is $((1234 + $(zq_print_count)))"
say "after the job: $after; $(zq_print_count) prints at the printer"
