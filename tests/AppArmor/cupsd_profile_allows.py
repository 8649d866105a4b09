#!/usr/bin/python3
"""Whether the cupsd AppArmor profile of this machine lets the scheduler run
each of the given programs.

    cupsd_profile_allows.py [--profile FILE] [--expect allowed|denied] PROGRAM...

The profile is first compiled with apparmor_parser exactly as the system
loads it at boot, minus the kernel (so a profile that does not load fails
here too); then its preprocessed text (every #include expanded) is read
with AppArmor's own rule parser and path matcher: a program is allowed when
a rule of the cupsd profile itself grants it an exec mode and no deny rule
takes execution away. Exit status 0 when every program is as expected, 1
when one is not, 77 when this machine has no cupsd profile or no AppArmor
tools (the test is then skipped).
"""
import argparse
import os
import shutil
import subprocess
import sys

SKIP = 77


def profile_lines(profile):
    """The preprocessed profile, one rule per line, comments dropped."""
    text = subprocess.run(["apparmor_parser", "--preprocess", profile], check=True,
                          capture_output=True, text=True).stdout
    for raw in text.splitlines():
        line = raw.split("#", 1)[0].strip() if not raw.lstrip().startswith("#include") else ""
        if line:
            yield line


def cupsd_rules(profile):
    """The file rules of the /usr/sbin/cupsd profile itself, without those of
    its child profiles (which apply only after a transition into them)."""
    from apparmor.rule.file import FileRule, FileRuleset

    rules = FileRuleset()
    depth = 0
    in_cupsd = False
    for line in profile_lines(profile):
        opens = line.endswith("{")
        if opens:
            depth += 1
            if depth == 1:
                in_cupsd = line.startswith(("/usr/sbin/cupsd ", "/usr/sbin/cupsd{", "profile /usr/sbin/cupsd "))
            continue
        if line == "}":
            depth -= 1
            continue
        if depth == 1 and in_cupsd and FileRule.match(line):
            rules.add(FileRule.parse(line))
    return rules


def may_execute(rules, program):
    allowed = [r for r in rules.rules if not r.deny and r.exec_perms and r.path.match(program)]
    denied = [r for r in rules.rules if r.deny and r.exec_perms and r.path.match(program)]
    return bool(allowed) and not denied, allowed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--profile", default="/etc/apparmor.d/usr.sbin.cupsd")
    parser.add_argument("--expect", choices=("allowed", "denied"), default="allowed")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    if not os.path.exists(args.profile):
        print(f"skip: no cupsd AppArmor profile at {args.profile}")
        return SKIP
    if shutil.which("apparmor_parser") is None:
        print("skip: apparmor_parser is not installed (package apparmor)")
        return SKIP
    try:
        import apparmor.rule.file  # noqa: F401
    except ImportError:
        print("skip: AppArmor's Python library is not installed (package python3-apparmor)")
        return SKIP

    # Compiled as at boot, but not loaded: this machine's kernel may have no
    # AppArmor, and nothing here may change the running system.
    compiled = subprocess.run(["apparmor_parser", "--skip-kernel-load", "--skip-cache", "--skip-read-cache",
                               "--quiet", args.profile], capture_output=True, text=True)
    if compiled.returncode != 0:
        print(f"FAIL: apparmor_parser does not compile {args.profile}:\n{compiled.stderr}")
        return 1
    print(f"# {args.profile} compiles with apparmor_parser")

    rules = cupsd_rules(args.profile)
    failed = False
    for program in args.programs:
        ok, granting = may_execute(rules, program)
        verdict = "allowed" if ok else "denied"
        how = ", ".join(r.get_clean().rstrip(",") for r in granting) or "no rule"
        print(f"# {program}: {verdict} ({how})")
        if verdict != args.expect:
            print(f"FAIL: {program} is {verdict}, expected {args.expect}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
