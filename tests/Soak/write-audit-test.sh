#!/usr/bin/env bash
# zq_write_audit records what the soak relies on: each kind of change, with
# absolute paths also for names relative to the working directory or to a
# directory descriptor, in children and their threads; reads are not
# recorded, and the command's exit status comes back.
#   write-audit-test.sh ZQ_WRITE_AUDIT
set -euo pipefail
audit=$1
work=$(mktemp -d /tmp/zqw.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir keep
echo old >keep/read-only

status=0
"$audit" "$work/log" -- sh -c '
  cat keep/read-only >/dev/null
  echo a >new
  mkdir dir && mv new dir/moved
  ln -s moved dir/link && ln dir/moved dir/hard
  chmod 600 dir/moved
  python3 -c "
import os, threading
def write_relative_to_a_descriptor():
    fd = os.open(\"keep\", os.O_RDONLY | os.O_DIRECTORY)
    os.close(os.open(\"from-dirfd\", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
t = threading.Thread(target=write_relative_to_a_descriptor)
t.start()
t.join()
"
  rm -r dir
  exit 3' || status=$?

fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; cat "$work/log" >&2; exit 1; }
[ "$status" = 3 ] || fail "exit status $status instead of the command's 3"
# call (a regular expression) and path of each change that must be there
while read -r call path; do
  grep -qE "^[^ ]+ $call $path\$" "$work/log" || fail "no \"$call $path\""
done <<LIST
open(at)? $work/new
mkdir(at)? $work/dir
rename(at2?)? $work/dir/moved
rename(at2?)?-from $work/new
symlink(at)? $work/dir/link
link(at)? $work/dir/hard
(f?chmod(at)?) $work/dir/moved
open(at)? $work/keep/from-dirfd
unlink(at)? $work/dir/moved
(rmdir|unlinkat) $work/dir
LIST
! grep -q 'read-only' "$work/log" || fail "a read was recorded as a change"
grep -qE '^python3[.0-9]* openat ' "$work/log" || fail "the program name is not the caller's executable"
echo "ok: $(wc -l <"$work/log") changes recorded"
