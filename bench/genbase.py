#!/usr/bin/env python3
"""Makes a GT home full of message areas for the benchmark.

The base is seeded, so the same arguments always give the same bytes. Each
message file holds ten messages in slots 0 to 9, each opened by its Ctrl-X
"SOM" separator line, written with CR LF line ends as GT writes them. A given
share of the files holds lines the default search list and limits remove (tag
lines of several readers, blank runs, an over-long .ORIGIN line); the other
files hold nothing a trimming run with the default configuration would touch,
so a run over them only reads.
"""

import argparse
import os
import random
import shutil
import textwrap

FILES_PER_AREA = 250
# Lines a large file's messages are made of, drawn again and again.
LINE_POOL = 4000
# Beside GTMDIR.BBS: the number of message files that need trimming.
NEEDING_TRIM_FILE = "NEEDTRIM.TXT"

PRESETS = {
    # name: (message files, average message body lines, files per area,
    #        file size range in bytes or None for ten messages of the average)
    "tiny": (400, 9, FILES_PER_AREA, None),
    "small": (10_000, 9, FILES_PER_AREA, None),
    "large": (150_000, 9, FILES_PER_AREA, None),
    # Many small areas: what an area costs beside its files.
    "areas": (10_000, 9, 5, None),
    # Few large files: what a byte costs.
    "big": (300, 9, 50, (100_000, 1_000_000)),
}

WORDS = (
    "the a and of to in is it that for on was with as be at by this have from or had not but what all "
    "were when we there can an your which their said if do will each about how up out them then she "
    "many some so these would other into has more her two like him see time could no make than first "
    "been its who now people my made over did down only way find use may water long little very after "
    "words called just where most know board modem sysop message area net echo file upload download "
    "node baud callers door game reader offline packet mail bridge system weekend tonight anyone else "
    "thanks question problem answer working running version update config nightly batch disk drive "
    "printer keyboard screen colour monitor program utility archive zip protocol zmodem ymodem line"
).split()

NAMES = ["Bob Smith", "Alice Grant", "Tom Harlow", "Jenny Marsh", "Carl Ortega", "Dana Whitfield",
         "Ed Kowalski", "Fran Beaumont", "Gus Lindqvist", "Hal Pruitt"]

# Tag and origin lines as offline readers and bridges write them; each begins
# with a text of the default search list.
TAG_LINES = [
    b" \xfe Blue Wave/DOS v2.30 \xfe Sysops do it with more than one line",
    b"--- GOMail 1.1 [NR]",
    b" * OLX 2.1 TD * A clean desk is a sign of a sick mind",
    b" \xfe SLMR 2.1a \xfe Never trust a modem you can't lift",
    b" * Origin: The Back Room BBS (1:234/56)",
    b" \xfe RoseReader 2.52\xe1 P003288 Entered at [THE BACK ROOM]",
    b"... I'd explain it to you, but your brain would explode",
    b"___ Blue Wave/QWK v2.12",
    b" * QMPro 1.53 * Backup not found: (A)bort (R)etry (P)anic",
    b" X SLMR 2.1a X Press any key to continue or any other key to quit",
]


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def sentence(rng):
    text = words(rng, rng.randint(6, 12))
    return text[0].upper() + text[1:] + rng.choice([".", ".", ".", "?", "!"])


def body_lines(rng, count):
    """Plain message text: greeting, paragraphs, quotes. Never a blank line
    first, never more than one blank line in a row, never a line that begins
    with a default search text."""
    to = rng.choice(NAMES).split()[0]
    lines = [f"Hi {to},".encode()]
    initials = "".join(part[0] for part in rng.choice(NAMES).split())
    while len(lines) < count:
        kind = rng.random()
        if kind < 0.2:
            for _ in range(rng.randint(1, 3)):
                lines.append(f" {initials}> {sentence(rng)}".encode())
        elif kind < 0.3:
            lines.append(b"")
        else:
            paragraph = " ".join(sentence(rng) for _ in range(rng.randint(2, 6)))
            lines += [part.encode() for part in textwrap.wrap(paragraph, 72)]
        if lines[-1] == b"" and lines[-2:-1] == [b""]:
            lines.pop()
    if lines[-1] == b"":
        lines.pop()
    lines.append(b"")
    lines.append(f"Regards, {rng.choice(NAMES)}".encode())
    return lines


def unwanted_lines(rng):
    """What makes a message need trimming: a tag line, a blank run, or an
    over-long origin line."""
    kind = rng.random()
    if kind < 0.6:
        return [b"", rng.choice(TAG_LINES)]
    if kind < 0.8:
        return [b"", b"", b"", b"", rng.choice(TAG_LINES)]
    origin = b".ORIGIN " + (words(rng, 80).encode() * 2)[:300]
    return [origin]


def message_file(rng, body_average, needs_trim):
    out = bytearray()
    trim_slot = rng.randrange(10) if needs_trim else -1
    for slot in range(10):
        out += b"\x18SOM%d\r\n" % slot
        lines = body_lines(rng, max(4, int(rng.gauss(body_average, 4))))
        if slot == trim_slot:
            lines += unwanted_lines(rng)
        else:
            lines.append(b".ORIGIN The Back Room BBS * Belleville, IL * 618-555-0199")
        for line in lines:
            out += line + b"\r\n"
    return bytes(out)


def line_pool(rng):
    """Lines of message text to build large files from quickly."""
    pool = []
    while len(pool) < LINE_POOL:
        pool += [line for line in body_lines(rng, 40) if line]
    return pool


def big_message_file(rng, size, pool, needs_trim):
    """Ten messages of about size / 10 bytes each, from the pool's lines,
    with a single blank line now and then."""
    out = bytearray()
    trim_slot = rng.randrange(10) if needs_trim else -1
    for slot in range(10):
        out += b"\x18SOM%d\r\n" % slot
        end = len(out) + size // 10
        while len(out) < end:
            out += rng.choice(pool) + b"\r\n"
            if rng.random() < 0.05:
                out += b"\r\n"
        out += b"Regards\r\n"
        lines = unwanted_lines(rng) if slot == trim_slot else [
            b".ORIGIN The Back Room BBS * Belleville, IL * 618-555-0199"]
        for line in lines:
            out += line + b"\r\n"
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="directory of the new GT home (replaced)")
    parser.add_argument("--preset", choices=sorted(PRESETS), default="small")
    parser.add_argument("--files", type=int, help="message files (overrides the preset)")
    parser.add_argument("--trim-share", type=float, default=0.0,
                        help="share of the files that need trimming: 0, 0.1, 1")
    parser.add_argument("--seed", type=int, default=1996)
    parser.add_argument("--config", help="VELDRAN.CNF to put into TANDRIX")
    args = parser.parse_args()

    files, body_average, per_area, sizes = PRESETS[args.preset]
    if args.files:
        files = args.files
    rng = random.Random(args.seed)
    pool = line_pool(rng) if sizes else None

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(os.path.join(args.out, "TANDRIX"))
    if args.config:
        shutil.copy(args.config, os.path.join(args.out, "TANDRIX", "VELDRAN.CNF"))

    areas = []
    written = 0
    needing_trim = 0
    area = 0
    while written < files:
        area += 1
        name = f"AREA{area:04d}"
        msgs = os.path.join(args.out, "MSGS", name, "GTMSGS")
        os.makedirs(msgs)
        count = min(per_area, files - written)
        for number in range(1, count + 1):
            needs_trim = rng.random() < args.trim_share
            needing_trim += needs_trim
            if sizes:
                data = big_message_file(rng, rng.randint(*sizes), pool, needs_trim)
            else:
                data = message_file(rng, body_average, needs_trim)
            with open(os.path.join(msgs, f"{number:05d}.MES"), "wb") as f:
                f.write(data)
        written += count
        areas.append(f"{area} MSGS\\{name}\\ Benchmark Area {area}")

    with open(os.path.join(args.out, "GTMDIR.BBS"), "wb") as f:
        f.write(("\r\n".join(areas) + "\r\n").encode())
    # How many message files a run with the default configuration rewrites,
    # for the benchmark to check the run against.
    with open(os.path.join(args.out, NEEDING_TRIM_FILE), "w") as f:
        f.write(f"{needing_trim}\n")


if __name__ == "__main__":
    main()
