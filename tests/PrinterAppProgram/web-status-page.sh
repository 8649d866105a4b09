#!/usr/bin/env bash
# The printer application's web pages as a browser shows them, for a
# simulated ZQ in a known state: its cover open and its ribbon half used
# (215 of 430 prints left: 50%).
#
#   web-status-page.sh BUILD_DIR SOURCE_DIR ARTEFACT_DIR
#
# Headless Chromium takes screenshots of the printer's status page
# (/NAME) and supplies page (/NAME/supplies), kept as artefacts, and reads
# the pages' text: the status page must say the cover is open and the
# supplies page must show the ribbon at 50. Once the cover is shut the
# status page must stop saying so.
set -euo pipefail

build=$1 source=$2 artefacts=$3
. "$source/tests/PrinterAppProgram/harness.sh"
chromium=
for candidate in chromium-headless-shell chromium; do
  if command -v "$candidate" >/dev/null 2>&1; then chromium=$(command -v "$candidate"); break; fi
done
[ -n "$chromium" ] || skip "no headless Chromium (chromium-headless-shell) installed"
need ipptool
harness_init web "$build" "$source" "$artefacts"
# Chromium's helper processes end with it; any left behind (a browser
# killed by the time limit) are found by this run's own profile folder.
stop_browsers() {
  local pid
  for pid in $(pgrep -f -- "--user-data-dir=$work/chromium" || true); do kill -KILL "$pid" 2>/dev/null || true; done
}
at_exit stop_browsers

# browse PAGE NAME: a screenshot NAME.png and the page's DOM NAME.html
browse() {
  local url=http://localhost:$port/$1 name=$2
  # shellcheck disable=SC2054  # the window size is one argument
  local flags=(--headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run
    --user-data-dir="$work/chromium" --window-size=1200,1600 --hide-scrollbars)
  timeout 60 "$chromium" "${flags[@]}" --screenshot="$work/out/$name.png" "$url" >"$work/chromium.out" 2>&1 ||
    fail "Chromium could not take a screenshot of $url: $(tail -n 5 "$work/chromium.out")"
  [ -s "$work/out/$name.png" ] || fail "Chromium saved no screenshot of $url"
  timeout 60 "$chromium" "${flags[@]}" --dump-dom "$url" >"$work/out/$name.html" 2>"$work/chromium.out" ||
    fail "Chromium could not read $url: $(tail -n 5 "$work/chromium.out")"
  [ -s "$work/out/$name.html" ] || fail "Chromium read nothing at $url"
}
# The text of a saved page, without its markup.
text_of() { sed 's/<[^>]*>/ /g; s/&nbsp;/ /g' "$work/out/$1.html" | tr -s ' \n' ' '; }

app_start ",status=1000,initial=MQTY0430,remain=MQTY0215"
app_add_printer

# The app reads the printer at its start and then on a request, at most
# once a second: what the IPP clients see first.
reasons=$(printer_state) || fail "Get-Printer-Attributes failed: $reasons"
echo "  printer state: $reasons" >>"$checks"
case $reasons in *cover-open*) ;; *) fail "printer-state-reasons do not say cover-open: $reasons" ;; esac

say "the status page and the supplies page with the cover open"
browse "$printer" status-cover-open
browse "$printer/supplies" supplies
status_text=$(text_of status-cover-open)
echo "$status_text" | grep -Eiq 'cover[^.]{0,20}open|open[^.]{0,10}cover' ||
  fail "the status page does not say the cover is open: $(echo "$status_text" | cut -c1-600)"
# The ribbon's level: the title of its bar (PAPPL's page), or a meter's value.
grep -Eq 'title="50%"|value="50(\.0+)?"' "$work/out/supplies.html" ||
  fail "the supplies page does not show the ribbon at 50: $(text_of supplies | cut -c1-600)"
say "the pages say: cover open, ribbon at 50"

# ---- the cover shut: the next look at the printer (over a second after
# the last) sees it
zq_send status 1 0 >/dev/null || fail "zqsim did not take the status"
sleep 1.5
printer_state >/dev/null || true
sleep 1.2
browse "$printer" status-ready
status_text=$(text_of status-ready)
if echo "$status_text" | grep -Eiq 'cover[^.]{0,20}open|open[^.]{0,10}cover'; then
  fail "the status page still says the cover is open after it was shut: $(echo "$status_text" | cut -c1-600)"
fi
# and says the printer is ready again (PAPPL: "Idle, 0 jobs")
echo "$status_text" | grep -Eiq 'idle|ready' ||
  fail "the status page does not say the printer is ready after the cover was shut: $(echo "$status_text" | cut -c1-600)"
say "screenshots: $(cd "$work/out" && ls ./*.png | tr '\n' ' ')"
