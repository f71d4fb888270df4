#!/usr/bin/env python3
"""Makes a query set for skkbench from an SKK dictionary.

Writes two files of equal line count into OUT_DIR:
  queries.txt   one reading per line, bytes exactly as in the dictionary (EUC-JP)
  expected.txt  the reply the server sends for that reading, without its final newline:
                "1" and the entry's candidates for a hit, "4" for a miss

Hits are drawn from the section that a lookup searches for the reading (okuri-ari when the
reading starts with a byte of 0x80 or above and ends in a lower-case ASCII letter, okuri-nasi
otherwise), so every hit is a hit for the server. Misses are real readings with a suffix that
no entry has. The choice is seeded, so the same arguments give the same files.
"""

import argparse
import os
import random
import sys

ARI_HEADER = b";; okuri-ari entries."
NASI_HEADER = b";; okuri-nasi entries."
MAX_KEY = 1024  # reading plus its space


def read_sections(path):
    """Returns {section: [(reading, rest_of_line)]} for the entries of both sections."""
    sections = {"ari": [], "nasi": []}
    state = None
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    # The last element is the text after the final newline: not a complete line.
    for line in lines[:-1]:
        if line.startswith(b";"):
            if line.startswith(ARI_HEADER):
                state = "ari"
            elif line.startswith(NASI_HEADER):
                state = "nasi"
            continue
        if state is None:
            continue
        space = line.find(b" ")
        if space <= 0:
            continue
        sections[state].append((line[:space], line[space + 1:]))
    if not sections["nasi"]:
        sys.exit(f"{path}: no okuri-nasi section; not an SKK dictionary")
    return sections


def searched_section(reading):
    last = reading[-1]
    if reading[0] >= 0x80 and 0x61 <= last <= 0x7A:
        return "ari"
    return "nasi"


def hit_pool(sections):
    """Entries a lookup finds, with unambiguous readings and a well-formed candidate list."""
    count = {}
    for entries in sections.values():
        for reading, _ in entries:
            count[reading] = count.get(reading, 0) + 1
    pool = []
    for name, entries in sections.items():
        for reading, rest in entries:
            if count[reading] != 1 or searched_section(reading) != name:
                continue
            if len(reading) + 1 > MAX_KEY or b"\r" in rest:
                continue
            if len(rest) < 3 or not rest.startswith(b"/") or not rest.endswith(b"/"):
                continue
            pool.append((reading, b"1" + rest))
    return pool, count


def make_misses(rng, pool, known, n):
    # EUC-JP suffixes: "ゑゑ", "ヵヶ" and an ASCII tail; a reading plus one of them is rarely a word.
    suffixes = [b"\xa4\xf1\xa4\xf1", b"\xa5\xf5\xa5\xf6", b"qxq"]
    misses = []
    tries = 0
    while len(misses) < n and tries < 20 * n + 100:
        tries += 1
        reading = rng.choice(pool)[0] + rng.choice(suffixes)
        if reading not in known and len(reading) + 1 <= MAX_KEY:
            misses.append((reading, b"4"))
    if len(misses) < n:
        sys.exit("could not make enough misses")
    return misses


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dict", default="/usr/share/skk/SKK-JISYO.L")
    parser.add_argument("--hits", type=int, default=15000)
    parser.add_argument("--misses", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1178)
    parser.add_argument("out_dir")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    sections = read_sections(args.dict)
    pool, known = hit_pool(sections)
    if len(pool) < args.hits:
        sys.exit(f"{args.dict}: only {len(pool)} usable entries for {args.hits} hits")
    queries = rng.sample(pool, args.hits) + make_misses(rng, pool, known, args.misses)
    rng.shuffle(queries)

    os.makedirs(args.out_dir, exist_ok=True)
    with open(os.path.join(args.out_dir, "queries.txt"), "wb") as q, \
            open(os.path.join(args.out_dir, "expected.txt"), "wb") as e:
        for reading, reply in queries:
            q.write(reading + b"\n")
            e.write(reply + b"\n")
    print(f"{len(queries)} queries ({args.hits} hits, {args.misses} misses) in {args.out_dir}")


if __name__ == "__main__":
    main()
