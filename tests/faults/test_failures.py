#!/usr/bin/env python3
"""Failures that only a failing disk makes, each reported by the real binary.

The fault shim (faultshim.cpp, preloaded) makes chosen file calls fail on
chosen paths. For each case a small GT home is trimmed without a terminal,
as cron runs it, and the run must:

- end with exit code 9 (the run completed, but not everything could be
  processed);
- say so on standard error in exactly one line for the failure, followed by
  the run's one summary line;
- log the failure after the area's path;
- hold the area's pointer where it was, so the next run tries again, and
  lose no message file;
- and once the fault is gone, the next run must trim what was left.

The shim's own record must show that the fault was really met, so that a
case cannot pass because the program stopped making the call.

    python3 tests/faults/test_failures.py path/to/veldran path/to/veldran_faultshim.so
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get(
    "VELDRAN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)

TAGGED = b"\x18SOM0\r\nHello\r\n--- Tag line\r\n"
TRIMMED = b"\x18SOM0\r\nHello\r\n"
CLEAN = b"\x18SOM0\r\nNothing to remove\r\n"


def pointer(number):
    return bytes([number & 0xFF, number >> 8])


class Base:
    """A GT home with one area ONE holding message files 1 to 3 (the second
    tagged) and an old pointer of 1."""

    def __init__(self, root):
        self.home = os.path.join(root, "gt")
        self.area = os.path.join(self.home, "ONE")
        self.msgs = os.path.join(self.area, "GTMSGS")
        os.makedirs(os.path.join(self.home, "TANDRIX"))
        os.makedirs(self.msgs)
        shutil.copy(
            os.path.join(SOURCE_DIR, "sample", "TANDRIX", "VELDRAN.CNF"),
            os.path.join(self.home, "TANDRIX", "VELDRAN.CNF"),
        )
        with open(os.path.join(self.home, "GTMDIR.BBS"), "wb") as f:
            f.write(b"1 " + self.area.encode() + b"/ First Area\r\n")
        for number, text in ((1, CLEAN), (2, TAGGED), (3, CLEAN)):
            self.write_message(number, text)
        with open(self.pointer_path(), "wb") as f:
            f.write(pointer(1))

    def message_path(self, number):
        return os.path.join(self.msgs, "%05d.MES" % number)

    def write_message(self, number, text):
        with open(self.message_path(number), "wb") as f:
            f.write(text)

    def message(self, number):
        """The message file's bytes; None when there is none."""
        if not os.path.exists(self.message_path(number)):
            return None
        with open(self.message_path(number), "rb") as f:
            return f.read()

    def write_leftover(self, number, text):
        """The work file an older version's rewrite cut short by a crash
        left: the original under 0000N.$H$."""
        with open(os.path.join(self.msgs, "%05d.$H$" % number), "wb") as f:
            f.write(text)

    def pointer_path(self):
        return os.path.join(self.area, "VELDRAN.CTL")

    def pointer(self):
        """The pointer file's bytes; None when there is none."""
        if not os.path.exists(self.pointer_path()):
            return None
        with open(self.pointer_path(), "rb") as f:
            return f.read()

    def set_pointer(self, data):
        if data is None:
            os.remove(self.pointer_path())
        else:
            with open(self.pointer_path(), "wb") as f:
                f.write(data)

    def log(self):
        with open(os.path.join(self.home, "TANDRIX", "VELDRAN.LOG"), "rb") as f:
            return f.read().replace(b"\r\n", b"\n").decode("latin-1")

    def leftovers(self):
        """Work files in the area, which a finished run leaves only when it
        says so."""
        names = os.listdir(self.area) + os.listdir(self.msgs)
        return sorted(n for n in names if "$" in n)


def run(veldran, shim, base, faults, work):
    record = os.path.join(work, "faults.log")
    if os.path.exists(record):
        os.remove(record)
    env = dict(os.environ)
    env.pop("GTPATH", None)
    env.update(
        GTPATH=base.home,
        LD_PRELOAD=shim,
        VELDRAN_FAULTS=faults,
        VELDRAN_FAULTS_LOG=record,
        ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":"),
        TERM="dumb",
    )
    done = subprocess.run(
        [veldran, "/NL"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=env,
        timeout=120,
    )
    met = open(record).read() if os.path.exists(record) else ""
    return done.returncode, done.stderr.decode("latin-1"), met


# Each case: the shim's rules, the one line standard error must hold for the
# failure and the log line after the area's path (regular expressions), the
# pointer file before and after the run (None: no pointer file), and what
# message file 2 must hold afterwards.
AREA = r"[^\n]*/gt/ONE/"
CTL = AREA + r"VELDRAN\.CTL"
MES2 = AREA + r"GTMSGS\\00002\.MES"
ODD_POINTER = b"\x01\x00\x00"  # three bytes: replaced through a work file


def pointer_case(name, faults, reason, before=pointer(1), after=pointer(1)):
    return dict(
        name=name,
        faults=faults,
        error=r"veldran: " + CTL + r": the pointer could not be stored \(" + reason
        + r"\); the next run reads this area from the pointer it holds",
        log=r"  Pointer Not Stored: " + CTL + r" \(" + reason + r"\)",
        before=before,
        after=after,
        second=TRIMMED,
    )


def file_case(name, faults, error, log, second):
    return dict(name=name, faults=faults, error=error, log=log, before=pointer(1),
                after=pointer(2), second=second)


APPENDED = b"\x18SOM1\r\nAppended by the board\r\n"
WORK2 = AREA + r"GTMSGS\\00002\.\$H\$"


def finished_rewrite(base):
    """The rewrite had finished and the board appended since: the repair
    would remove the work file."""
    base.write_leftover(2, TAGGED)
    base.write_message(2, TRIMMED + APPENDED)


def renamed_away(base):
    """The original renamed away, the new text not yet written: the repair
    would put the original back."""
    base.write_leftover(2, TAGGED)
    os.remove(base.message_path(2))


def repair_case(name, faults, what, prepare, second, final=None):
    return dict(
        name=name,
        faults=faults,
        error=r"veldran: " + WORK2 + r": left in place, " + what + r" \(Input/output error\)",
        log=r"  Left In Place: " + WORK2 + r" \(" + what + r": Input/output error\)",
        before=pointer(1),
        after=pointer(2),
        prepare=prepare,
        second=second,
        left=["00002.$H$"],
        final=final if final is not None else second,
    )


CASES = [
    pointer_case("pointer written over fails", "write:EIO:VELDRAN.CTL", "Input/output error"),
    # The first open reads the pointer; the second would write it.
    pointer_case("pointer may not be written", "open:EACCES:VELDRAN.CTL:1", "Permission denied"),
    pointer_case("new pointer cannot be written", "write:EIO:VELDRAN.CTL", "Input/output error",
                 before=None, after=None),
    pointer_case("odd pointer's work file cannot be synced", "fsync:EIO:VELDRAN.$CT",
                 "Input/output error", before=ODD_POINTER, after=ODD_POINTER),
    pointer_case("odd pointer's work file cannot take its name", "rename:EIO:VELDRAN.CTL",
                 "Input/output error", before=ODD_POINTER, after=ODD_POINTER),
    pointer_case("odd pointer's work file refused", "open:EACCES:VELDRAN.$CT",
                 "Permission denied", before=ODD_POINTER, after=ODD_POINTER),
    file_case(
        "work file cannot take its name",
        "rename:EIO:00002.$N$",
        r"veldran: " + MES2 + r": not rewritten, left as it was: Input/output error",
        r"  Left Unchanged: " + MES2 + r" \(Input/output error\)",
        TAGGED,
    ),
    file_case(
        "message file cannot be opened",
        "open:EACCES:00002.MES",
        r"veldran: " + MES2 + r": cannot be read \(Permission denied\); the next run tries it again",
        r"  Not Read: " + MES2 + r" \(Permission denied\)",
        TAGGED,
    ),
    file_case(
        "message file cannot be read",
        "read:EIO:00002.MES",
        r"veldran: " + MES2 + r": cannot be read \(Input/output error\); the next run tries it again",
        r"  Not Read: " + MES2 + r" \(Input/output error\)",
        TAGGED,
    ),
    dict(
        name="message directory cannot be synced after the renames",
        faults="fsync:EIO:/ONE/GTMSGS|",
        error=r"veldran: " + AREA + r"GTMSGS: the renames of 1 rewritten message file\(s\) could not "
        r"be brought to the disk \(Input/output error\); after a crash the next run trims them again",
        log=r"  Directory Not Synced: " + AREA + r"GTMSGS \(Input/output error\)",
        before=pointer(1),
        after=pointer(2),
        second=TRIMMED,
    ),
    # What a crash left of an older version's rewrite, which cannot be
    # repaired now: left in place for the next run, the pointer held before it.
    repair_case(
        "leftover's message file cannot be read",
        "read:EIO:00002.MES:0:1",
        "its message file cannot be read",
        finished_rewrite,
        TRIMMED + APPENDED,
    ),
    repair_case(
        "leftover cannot be read",
        "read:EIO:00002.$H$",
        "it cannot be read",
        finished_rewrite,
        TRIMMED + APPENDED,
    ),
    repair_case(
        "leftover's original cannot be put back",
        "rename:EIO:00002.$H$",
        "the original could not be put back",
        renamed_away,
        None,
        final=TRIMMED,
    ),
    dict(
        name="message directory unreadable",
        faults="open:EACCES:/ONE/GTMSGS|",
        error=r"veldran: [^\n]*GTMDIR\.BBS line 1: " + AREA + r": the area cannot be read: "
        r"[^\n]*/ONE/GTMSGS: Permission denied",
        log=r"  Area Not Read: [^\n]*/ONE/GTMSGS: Permission denied",
        before=pointer(1),
        after=pointer(1),
        second=TAGGED,
    ),
]


def check_case(veldran, shim, work, case):
    root = tempfile.mkdtemp(dir=work)
    base = Base(root)
    base.set_pointer(case["before"])
    if "prepare" in case:
        case["prepare"](base)
    code, stderr, met = run(veldran, shim, base, case["faults"], work)
    problems = []
    if not met:
        problems.append("the fault was never met")
    if code != 9:
        problems.append("exit code %d, not 9" % code)
    lines = stderr.splitlines()
    if len(lines) != 2 or not re.fullmatch(case["error"], lines[0]):
        problems.append("standard error is not the one failure line and the summary:\n" + stderr)
    elif not re.fullmatch(r"veldran: 1 [^\n]* could not be [^\n]*", lines[1]):
        problems.append("no summary line: " + lines[1])
    log = base.log()
    if not re.search(AREA + r"\n(?:.*\n)*?" + case["log"] + r"\n", log):
        problems.append("the log lacks the failure after the area's path:\n" + log)
    if base.pointer() != case["after"]:
        problems.append("pointer %r, not %r" % (base.pointer(), case["after"]))
    if base.message(1) != CLEAN or base.message(3) != CLEAN:
        problems.append("a clean message file changed")
    if base.message(2) != case["second"]:
        problems.append("message file 2 holds %r" % base.message(2))
    if base.leftovers() != case.get("left", []):
        problems.append("work files afterwards: %s" % base.leftovers())
    # Once the fault is gone, the next run does what was left.
    code, stderr, _ = run(veldran, shim, base, "", work)
    if code != 0 or stderr:
        problems.append("the run after the fault: exit code %d, standard error %r" % (code, stderr))
    if base.message(2) != case.get("final", TRIMMED) or base.pointer() != pointer(3):
        problems.append("the run after the fault did not trim message file 2 and go on")
    if base.leftovers():
        problems.append("work files after the run after the fault: %s" % base.leftovers())
    shutil.rmtree(root)
    return case["name"], problems


def check_refusal(veldran, shim, work, name, locked, line, code):
    """A run refused because another holds the GT home or the area: its exit
    code and one line on standard error, nothing changed."""
    import fcntl

    root = tempfile.mkdtemp(dir=work)
    base = Base(root)
    fd = os.open(locked(base), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        got, stderr, _ = run(veldran, shim, base, "", work)
    finally:
        os.close(fd)
    problems = []
    if got != code:
        problems.append("exit code %d, not %d" % (got, code))
    if not re.fullmatch(line + r"\n", stderr):
        problems.append("standard error is not one line:\n" + stderr)
    if base.message(2) != TAGGED or base.pointer() != pointer(1):
        problems.append("the refused run changed the area")
    shutil.rmtree(root)
    return name, problems


REFUSALS = [
    (
        "second run on the GT home",
        lambda base: base.home,
        r"veldran: another trimming run is working on the GT home [^\n]*/gt; nothing was changed",
        8,
    ),
    (
        "second run on the area",
        lambda base: base.msgs,
        r"veldran: another trimming run is working on the area " + AREA + r"GTMSGS; this run "
        r"stopped before it",
        8,
    ),
]


def main():
    veldran, shim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="veldran-faults-")
    failed = 0
    try:
        results = [check_case(veldran, shim, work, case) for case in CASES]
        results += [check_refusal(veldran, shim, work, *refusal) for refusal in REFUSALS]
        for name, problems in results:
            if problems:
                failed += 1
                print("FAIL %s:\n  %s" % (name, "\n  ".join(problems)))
            else:
                print("ok   %s" % name)
    finally:
        shutil.rmtree(work)
    print("%d of %d cases failed" % (failed, len(CASES) + len(REFUSALS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
