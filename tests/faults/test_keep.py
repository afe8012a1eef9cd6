#!/usr/bin/env python3
"""Runs that keep their originals (/KEEP:<n>) and their undoing (/UNDO), on
the real binary without a terminal, as cron runs it.

A GT home of two areas holds message files of several kinds: a tag line in
the middle of a message, a tag line at the very end (its new text is a
beginning of its original, so a restoring done twice would show), bytes
after a Ctrl-Z, and files with nothing to trim. Area ONE has a pointer,
area TWO none. The fault shim (faultshim.cpp) stands in for a file system
without hard links and for a folder that cannot be made.

    python3 tests/faults/test_keep.py path/to/veldran path/to/veldran_faultshim.so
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

TAG = b"--- Tag line\r\n"
FILES = {
    "ONE": {
        1: b"\x18SOM0\r\nHello\r\n" + TAG + b"More text\r\n",
        2: b"\x18SOM0\r\nNothing to remove\r\n",
        3: b"\x18SOM0\r\nEnds with a tag\r\n" + TAG,
        4: b"\x18SOM0\r\nBefore\r\n" + TAG + b"\x1a stored after a Ctrl-Z\r\n",
    },
    "TWO": {
        1: b"\x18SOM0\r\nClean\r\n",
        2: b"\x18SOM0\r\nTagged\r\n" + TAG,
    },
    # Nothing to trim: the run only moves its pointer, which an undo puts back.
    "THREE": {
        1: b"\x18SOM0\r\nClean\r\n",
        2: b"\x18SOM0\r\nClean too\r\n",
    },
}
APPENDED = b"\x18SOM1\r\nA message the board added\r\n"
STAMP = re.compile(r"^\d{8}-\d{6}-\d{3}$")


class Base:
    def __init__(self, root):
        self.home = os.path.join(root, "gt")
        os.makedirs(os.path.join(self.home, "TANDRIX"))
        shutil.copy(
            os.path.join(SOURCE_DIR, "sample", "TANDRIX", "VELDRAN.CNF"),
            os.path.join(self.home, "TANDRIX", "VELDRAN.CNF"),
        )
        with open(os.path.join(self.home, "GTMDIR.BBS"), "wb") as f:
            for number, area in enumerate(FILES, 1):
                f.write(b"%d %s/ Area %s\r\n" % (number, self.area(area).encode(), area.encode()))
        for area, files in FILES.items():
            os.makedirs(self.msgs(area))
            for number, text in files.items():
                self.write(area, number, text)
        with open(os.path.join(self.area("ONE"), "VELDRAN.CTL"), "wb") as f:
            f.write(b"\x01\x00")

    def area(self, area):
        return os.path.join(self.home, area)

    def msgs(self, area):
        return os.path.join(self.area(area), "GTMSGS")

    def path(self, area, number):
        return os.path.join(self.msgs(area), "%05d.MES" % number)

    def write(self, area, number, text, mode="wb"):
        with open(self.path(area, number), mode) as f:
            f.write(text)

    def read(self, area, number):
        with open(self.path(area, number), "rb") as f:
            return f.read()

    def kept(self, area):
        """The area's run folders, oldest first."""
        folder = os.path.join(self.area(area), "VELDRAN.OLD")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def snapshot(self):
        """Every file of the base but the log and the lock, with its bytes."""
        files = {}
        for top, _, names in os.walk(self.home):
            for name in names:
                path = os.path.join(top, name)
                if name in ("VELDRAN.LOG", "VELDRAN.LCK"):
                    continue
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.home)] = f.read()
        return files

    def messages(self):
        return {k: v for k, v in self.snapshot().items()
                if k.endswith(".MES") and "VELDRAN.OLD" not in k or k.endswith("VELDRAN.CTL")}

    def log(self):
        with open(os.path.join(self.home, "TANDRIX", "VELDRAN.LOG"), "rb") as f:
            return f.read().replace(b"\r\n", b"\n").decode("latin-1")


def run(veldran, shim, base, *arguments, faults="", record=None):
    env = dict(os.environ)
    env.update(GTPATH=base.home, TERM="dumb")
    if faults:
        env.update(
            LD_PRELOAD=shim,
            VELDRAN_FAULTS=faults,
            VELDRAN_FAULTS_LOG=record,
            ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":"),
        )
    done = subprocess.run([veldran, "/NL", *arguments], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    return done.returncode, done.stderr.decode("latin-1")


def expect(problems, what, got, wanted):
    if got != wanted:
        problems.append("%s: %r, not %r" % (what, got, wanted))


def keep_then_undo(veldran, shim, base, work):
    """The originals are kept by a second name, the lists say what replaced
    them, and /UNDO gives back the base byte for byte, pointers included."""
    problems = []
    before = base.messages()
    inode = os.stat(base.path("ONE", 1)).st_ino
    code, err = run(veldran, shim, base, "/KEEP:2")
    expect(problems, "keeping run", (code, err), (0, ""))
    stamps = base.kept("ONE")
    if len(stamps) != 1 or not STAMP.match(stamps[0]) or base.kept("TWO") != stamps:
        return problems + ["run folders %r and %r" % (stamps, base.kept("TWO"))]
    folder = os.path.join(base.area("ONE"), "VELDRAN.OLD", stamps[0])
    expect(problems, "kept in ONE", sorted(os.listdir(folder)),
           ["00001.MES", "00003.MES", "00004.MES", "KEPT.0001"])
    expect(problems, "kept original's file", os.stat(os.path.join(folder, "00001.MES")).st_ino, inode)
    for number in (1, 3, 4):
        with open(os.path.join(folder, "%05d.MES" % number), "rb") as f:
            expect(problems, "kept original %d" % number, f.read(), FILES["ONE"][number])
    if "Originals Kept As Run " + stamps[0] not in base.log():
        problems.append("the log does not name the run's stamp")
    if base.read("ONE", 3) == FILES["ONE"][3]:
        problems.append("the run did not trim")
    code, err = run(veldran, shim, base, "/UNDO")
    expect(problems, "undo", (code, err), (0, ""))
    expect(problems, "the base after the undo", base.messages(), before)
    expect(problems, "run folders after the undo", base.kept("ONE") + base.kept("TWO"), [])
    log = base.log()
    if not re.search(r"Veldran Undo Of Run " + stamps[0] + r"\n(.*\n)*  Restored: [^\n]*ONE/GTMSGS\\00003\.MES\n", log):
        problems.append("the undo's log:\n" + log)
    return problems


def undo_keeps_board_appends(veldran, shim, base, work):
    """Messages the board added after the run stand after the originals'
    text; /UNDO /PREVIEW before it changes nothing."""
    problems = []
    code, _ = run(veldran, shim, base, "/KEEP:1")
    base.write("ONE", 3, APPENDED, "ab")
    base.write("TWO", 2, APPENDED, "ab")
    base.write("ONE", 2, APPENDED, "ab")  # never rewritten: not the undo's
    preview = base.snapshot()
    code, err = run(veldran, shim, base, "/UNDO", "/PREVIEW")
    expect(problems, "preview", (code, err), (0, ""))
    expect(problems, "the base after the preview", base.snapshot(), preview)
    if len(re.findall(r"  Would Restore: ", base.log())) != 4:
        problems.append("the preview's log:\n" + base.log())
    code, err = run(veldran, shim, base, "/UNDO")
    expect(problems, "undo", (code, err), (0, ""))
    for area, number in (("ONE", 3), ("TWO", 2), ("ONE", 2)):
        expect(problems, "%s %d" % (area, number), base.read(area, number),
               FILES[area][number] + APPENDED)
    expect(problems, "ONE 1", base.read("ONE", 1), FILES["ONE"][1])
    return problems


def file_changed_in_place_is_left(veldran, shim, base, work):
    """A message file changed other than by appending is left, named on
    standard error and in the log; the others are restored; the run's folder
    stays for it, and a second undo restores nothing twice."""
    problems = []
    run(veldran, shim, base, "/KEEP:2")
    trimmed = base.read("ONE", 1)
    changed = trimmed.replace(b"Hello", b"Jello")
    base.write("ONE", 1, changed)
    for attempt in (1, 2):
        code, err = run(veldran, shim, base, "/UNDO")
        expect(problems, "exit code of undo %d" % attempt, code, 9)
        if not re.search(r"veldran: [^\n]*ONE/GTMSGS\\00001\.MES: [^\n]*changed since that run", err):
            problems.append("standard error does not name the file:\n" + err)
        if not re.search(r"  Left Unchanged: [^\n]*ONE/GTMSGS\\00001\.MES \(changed since that run",
                         base.log()):
            problems.append("the log does not name the file:\n" + base.log())
        expect(problems, "the changed file", base.read("ONE", 1), changed)
        for area, number in (("ONE", 3), ("ONE", 4), ("TWO", 2)):
            expect(problems, "%s %d after undo %d" % (area, number, attempt),
                   base.read(area, number), FILES[area][number])
        expect(problems, "ONE's folder", len(base.kept("ONE")), 1)
        expect(problems, "TWO's folder", base.kept("TWO"), [])
    return problems


def three_runs_keep_two(veldran, shim, base, work):
    """With /KEEP:2 the third run prunes the first's folder (its originals'
    space comes back), and two undos go back to the state after the first,
    with what the board wrote since (the bytes after a Ctrl-Z are kept as they are, so file 4 is trimmed only
    once)."""
    problems = []
    states = []
    held = None
    for night in range(3):
        for area, files in FILES.items():
            for number in files:
                base.write(area, number, b"\x18SOM5\r\nNight %d\r\n" % night + TAG, "ab")
        states.append(base.messages())
        # Read whole, since the pointers would pass what was appended.
        code, err = run(veldran, shim, base, "/KEEP:2", "/RESET")
        expect(problems, "run %d" % night, (code, err), (0, ""))
        if night == 0:
            stamp = base.kept("ONE")[0]
            held = os.open(os.path.join(base.area("ONE"), "VELDRAN.OLD", stamp, "00001.MES"), os.O_RDONLY)
    try:
        expect(problems, "folders kept", len(base.kept("ONE")), 2)
        if stamp in base.kept("ONE"):
            problems.append("the first run's folder is still there")
        expect(problems, "names of the first run's original", os.fstat(held).st_nlink, 0)
    finally:
        os.close(held)
    # What the board wrote after the second run stays when it is undone.
    night2 = b"\x18SOM5\r\nNight 2\r\n" + TAG
    before_second = {k: v + night2 if k.endswith(".MES") else v for k, v in states[1].items()}
    for night, wanted in ((2, states[2]), (1, before_second)):
        code, err = run(veldran, shim, base, "/UNDO")
        expect(problems, "undo of run %d" % night, (code, err), (0, ""))
        expect(problems, "the base after undoing run %d" % night, base.messages(), wanted)
    return problems


def copy_without_hard_links(veldran, shim, base, work):
    """Where links are refused, each original is copied before its rename,
    and the undo gives back the base as well."""
    problems = []
    record = os.path.join(work, "faults.log")
    before = base.messages()
    code, err = run(veldran, shim, base, "/KEEP:3", faults="link:EPERM:VELDRAN.OLD", record=record)
    expect(problems, "keeping run", (code, err), (0, ""))
    if not os.path.exists(record) or "link EPERM" not in open(record).read():
        problems.append("the shim never refused a link")
    folder = os.path.join(base.area("TWO"), "VELDRAN.OLD", base.kept("TWO")[0])
    with open(os.path.join(folder, "00002.MES"), "rb") as f:
        expect(problems, "copied original", f.read(), FILES["TWO"][2])
    code, err = run(veldran, shim, base, "/UNDO")
    expect(problems, "undo", (code, err), (0, ""))
    expect(problems, "the base after the undo", base.messages(), before)
    return problems


def originals_that_cannot_be_kept(veldran, shim, base, work):
    """An original that cannot be kept (its folder refused, the list of its
    commit not written) is not rewritten: the file is left, named, the
    pointer held before it, exit code 9; area TWO is kept and trimmed."""
    problems = []
    cases = [
        ("mkdir:EACCES:/ONE/VELDRAN.OLD", r"its original could not be kept: [^\n]*Permission denied"),
        ("fsync:EIO:/ONE/VELDRAN.OLD/", r"the list of its kept original could not be written: "
                                        r"Input/output error"),
    ]
    for faults, reason in cases:
        home = tempfile.mkdtemp(dir=work)
        case_base = Base(home)
        record = os.path.join(home, "faults.log")
        code, err = run(veldran, shim, case_base, "/KEEP:1", faults=faults, record=record)
        if not os.path.exists(record):
            problems.append("%s: the fault was never met" % faults)
        expect(problems, "%s: exit code" % faults, code, 9)
        if not re.search(r"veldran: [^\n]*ONE/GTMSGS[\\/]00001\.MES: not rewritten, left as it "
                         r"was: " + reason, err):
            problems.append("%s: standard error:\n%s" % (faults, err))
        for number in (1, 3, 4):
            expect(problems, "%s: ONE %d" % (faults, number), case_base.read("ONE", number),
                   FILES["ONE"][number])
        with open(os.path.join(case_base.area("ONE"), "VELDRAN.CTL"), "rb") as f:
            expect(problems, "%s: ONE's pointer" % faults, f.read(), b"\x01\x00")
        expect(problems, "%s: TWO kept" % faults, len(case_base.kept("TWO")), 1)
        if case_base.read("TWO", 2) == FILES["TWO"][2]:
            problems.append("%s: TWO 2 not trimmed" % faults)
    return problems


def undo_of_chosen_areas(veldran, shim, base, work):
    """/UNDO /AREA:2 undoes area TWO only; a later /UNDO then finds the run
    in ONE still, and a base without a kept run has nothing to undo."""
    problems = []
    before = base.messages()
    run(veldran, shim, base, "/KEEP:1")
    trimmed_one = base.read("ONE", 1)
    code, err = run(veldran, shim, base, "/UNDO", "/AREA:2")
    expect(problems, "undo of TWO", (code, err), (0, ""))
    expect(problems, "ONE 1", base.read("ONE", 1), trimmed_one)
    expect(problems, "TWO 2", base.read("TWO", 2), FILES["TWO"][2])
    code, err = run(veldran, shim, base, "/UNDO")
    expect(problems, "undo of ONE", (code, err), (0, ""))
    expect(problems, "the base", base.messages(), before)
    code, err = run(veldran, shim, base, "/UNDO")
    expect(problems, "nothing to undo", code, 9)
    if "no kept run to undo" not in err:
        problems.append("nothing to undo said: " + err)
    return problems


def arguments_refused(veldran, shim, base, work):
    """Wrong numbers and stamps, and switches that do not go together."""
    problems = []
    cases = [
        (["/KEEP:0"], "/KEEP: wants a number of runs from 1 to 99, not 0"),
        (["/KEEP:100"], "/KEEP: wants a number of runs from 1 to 99, not 100"),
        (["/KEEP:x"], "/KEEP: wants a number of runs from 1 to 99, not x"),
        (["/KEEP:"], 'not ""'),
        (["/UNDO:yesterday"], "/UNDO: wants the stamp of a kept run"),
        (["/UNDO", "/KEEP:2"], "/UNDO does not go with /KEEP:"),
        (["/RESET", "/UNDO"], "/UNDO does not go with /RESET"),
    ]
    before = base.snapshot()
    for arguments, said in cases:
        code, err = run(veldran, shim, base, *arguments)
        if code != 5 or said not in err:
            problems.append("%s: exit code %d, standard error %r" % (arguments, code, err))
    expect(problems, "the base", base.snapshot(), before)
    return problems


CASES = [keep_then_undo, undo_keeps_board_appends, file_changed_in_place_is_left,
         three_runs_keep_two, copy_without_hard_links, originals_that_cannot_be_kept,
         undo_of_chosen_areas, arguments_refused]


def main():
    veldran, shim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="veldran-keep-")
    failed = 0
    try:
        for case in CASES:
            root = tempfile.mkdtemp(dir=work)
            problems = case(veldran, shim, Base(root), root)
            if problems:
                failed += 1
                print("FAIL %s:\n  %s" % (case.__name__, "\n  ".join(problems)))
            else:
                print("ok   %s" % case.__name__)
    finally:
        shutil.rmtree(work)
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
