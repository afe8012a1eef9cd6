#!/usr/bin/env python3
"""Measures a trimming run side by side with what it competes against.

Everything is measured in one run on the same machine, and reported as
ratios: `cat` of every message file (the read limit), `cp -r` of the base
(the write limit), a `sed -i` script deleting the lines that begin with a
default search text (what a sysop would write by hand), and veldran on a
fresh copy of each base, without a terminal and through a pseudo-terminal.
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


PEAK_FILE = None


def measured(cmd):
    """The command run under /usr/bin/time, which reports the peak resident
    size of the command itself (the rusage of a child forked straight from
    Python would count Python's own pages from before the exec)."""
    return ["/usr/bin/time", "-f", "%M", "-o", PEAK_FILE] + list(cmd)


def peak_kib():
    with open(PEAK_FILE) as f:
        return int(f.read().split()[-1])


def run_timed(cmd, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Runs a command, returns (seconds, peak resident KiB)."""
    start = time.perf_counter()
    proc = subprocess.run(measured(cmd), cwd=cwd, env=env, stdout=stdout,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd} ended with {proc.returncode}")
    return seconds, peak_kib()


def run_in_pty(argv, cwd, env, keys=(), rows=25, cols=80):
    """Runs a program on a pseudo-terminal; returns (seconds, peak KiB, bytes
    the program wrote to the terminal)."""
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        cmd = measured(argv)
        os.execve(cmd[0], cmd, env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    total = 0
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 1.0)
        except InterruptedError:
            continue
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            total += len(data)
    os.waitpid(pid, 0)
    os.close(fd)
    return time.perf_counter() - start, peak_kib(), total


def editor_down_bytes(veldran, home):
    """Bytes written to the terminal by one Down key in the search-list
    editor."""
    env = dict(os.environ, GTPATH=home, TERM="xterm-256color")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(veldran, [veldran, "/CONFIG"], env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def drain(quiet=0.4):
        got = 0
        while True:
            ready, _, _ = select.select([fd], [], [], quiet)
            if not ready:
                return got
            try:
                data = os.read(fd, 65536)
            except OSError:
                return got
            if not data:
                return got
            got += len(data)

    drain(1.0)
    os.write(fd, b"\x1b[13~")  # F3: the search-list editor
    drain()
    os.write(fd, b"\x1b[B")    # Down
    down = drain()
    for key in (b"\x1b", b"\x1b", b"n"):
        time.sleep(0.2)
        os.write(fd, key)
        drain(0.3)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return down


def message_files(base):
    for dirpath, _, names in os.walk(base):
        for name in names:
            if name.upper().endswith(".MES"):
                yield os.path.join(dirpath, name)


def sed_script(path, texts):
    """A sed script deleting every line that begins with one of the texts."""
    with open(path, "wb") as f:
        for text in texts:
            escaped = re.sub(rb"([\\/.*\[\]^$])", rb"\\\1", text)
            f.write(b"/^" + escaped + b"/d\n")


def default_texts(config):
    data = open(config, "rb").read()
    texts = []
    for offset in range(9, len(data) - 147, 148):
        text = data[offset:offset + 74].split(b"\0")[0].rstrip(b" ")
        if text:
            texts.append(text)
    return texts


def fresh_copy(base, copy):
    if os.path.exists(copy):
        shutil.rmtree(copy)
    subprocess.run(["cp", "-r", base, copy], check=True)
    subprocess.run(["sync"], check=True)


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--veldran", required=True)
    parser.add_argument("--work", default=os.path.join(ROOT, "scratch", "bench"))
    parser.add_argument("--presets", default="small")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    veldran = os.path.abspath(args.veldran)
    config = os.path.join(ROOT, "sample", "TANDRIX", "VELDRAN.CNF")
    os.makedirs(args.work, exist_ok=True)
    global PEAK_FILE
    PEAK_FILE = os.path.join(args.work, "peak.txt")
    texts = default_texts(config)
    script = os.path.join(args.work, "trim.sed")
    sed_script(script, texts)

    rows = []
    for preset in args.presets.split(","):
        bases = {}
        for share, label in ((0.0, "none"), (0.1, "10 %"), (1.0, "all")):
            base = os.path.join(args.work, f"{preset}-{int(share * 100)}")
            stamp = os.path.join(base, ".made")
            if not os.path.exists(stamp):
                subprocess.run([sys.executable, os.path.join(HERE, "genbase.py"), base,
                                "--preset", preset, "--trim-share", str(share),
                                "--config", config], check=True)
                open(stamp, "w").close()
            bases[label] = base
        base0 = bases["none"]
        files = list(message_files(base0))
        size = sum(os.path.getsize(f) for f in files)
        runs = args.runs if preset != "large" else max(3, args.runs // 2)

        def timed(make_cmd, prepare=None, cwd=None, env=None, stdout=subprocess.DEVNULL):
            times, peaks = [], []
            for _ in range(runs):
                if prepare:
                    prepare()
                t, peak = run_timed(make_cmd(), cwd=cwd, env=env, stdout=stdout)
                times.append(t)
                peaks.append(peak)
            return median(times), max(peaks)

        listing = os.path.join(args.work, "files.txt")
        with open(listing, "w") as f:
            f.write("\0".join(files))
        cat_cmd = f"xargs -0 -a {listing} cat > /dev/null"
        run_timed(["sh", "-c", cat_cmd])  # warm the page cache
        t_cat, _ = timed(lambda: ["sh", "-c", cat_cmd])

        copy = os.path.join(args.work, "copy")
        t_cp, _ = timed(lambda: ["cp", "-r", base0, copy],
                        prepare=lambda: shutil.rmtree(copy, ignore_errors=True))

        def sed_cmd():
            return ["sh", "-c", f"cd {copy} && find . -name '*.MES' -print0 | "
                                f"LC_ALL=C xargs -0 sed -i -f {script}"]
        t_sed, _ = timed(sed_cmd, prepare=lambda: fresh_copy(bases["10 %"], copy))

        results = {}
        for label, base in bases.items():
            env = dict(os.environ, GTPATH=copy)
            env.pop("TERM", None)
            out = os.path.join(args.work, "stdout.txt")

            def plain():
                with open(out, "wb") as f:
                    return run_timed([veldran], cwd=copy, env=env, stdout=f)

            times, peaks = [], []
            for _ in range(runs):
                fresh_copy(base, copy)
                t, peak = plain()
                times.append(t)
                peaks.append(peak)
            pty_times, pty_bytes = [], []
            for _ in range(max(1, runs // 2)):
                fresh_copy(base, copy)
                t, peak, written = run_in_pty([veldran], copy,
                                              dict(env, TERM="xterm-256color"))
                pty_times.append(t)
                pty_bytes.append(written)
                peaks.append(peak)
            results[label] = (median(times), median(pty_times), max(peaks), max(pty_bytes))

        down = editor_down_bytes(veldran, bases["none"] + "/")
        rows.append((preset, len(files), size, t_cat, t_cp, t_sed, results, down))

    print()
    print("| base | files | MiB | cat s | cp -r s | sed -i s | trim | veldran s | pty s "
          "| x cat | x cp -r | sed / veldran | peak MiB | tty KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for preset, nfiles, size, t_cat, t_cp, t_sed, results, down in rows:
        for label, (t, t_pty, peak, written) in results.items():
            sed_ratio = f"{t_sed / t:.1f}" if label == "10 %" else ""
            print(f"| {preset} | {nfiles} | {size / 2**20:.0f} | {t_cat:.3f} | {t_cp:.3f} | "
                  f"{t_sed:.3f} | {label} | {t:.3f} | {t_pty:.3f} | {t / t_cat:.2f} | "
                  f"{t / t_cp:.2f} | {sed_ratio} | {peak / 1024:.1f} | {written / 1024:.0f} |")
        print(f"| {preset} | one Down key in the editor writes {down} bytes |")
    print()
    print("Targets: nothing to trim <= 1.3 x cat; everything to trim <= 2 x cp -r; "
          ">= 5 x faster than sed -i; peak < 8 MiB; terminal output a few hundred KiB; "
          "one Down < 400 bytes.")


if __name__ == "__main__":
    main()
