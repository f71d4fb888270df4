#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ (run from anywhere).

Each seed is small and made here, in the input layout its target's comment describes."""
import hashlib
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, seeds):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        (directory / name).write_bytes(seed)


def request_seed(stream, cuts=(), loopback=True):
    flags = (0x80 if loopback else 0) | len(cuts)
    return bytes([flags] + list(cuts)) + stream


def request_seeds():
    long_reading = b"y" * 1023
    euc_kana = b"\xa4\xab\xa4\xca"  # かな in EUC
    return [
        request_seed(b"1abc 2 3 1hello 1zz \n1xyz 0 2"),
        request_seed(b"1\xa4\xabk 1abc 1nothere 2", cuts=(0, 5, 255)),
        request_seed(b"1" + long_reading + b" 1abc ", cuts=(100, 7)),
        request_seed(b"1" + b"z" * 1025 + b" 2 1abc ", cuts=(255,)),
        request_seed(b"K2 1abc ", loopback=False),
        request_seed(b"1ab", cuts=(0,)) + b"c 1xyz K2",
        request_seed(bytes(range(256)), cuts=(3, 1)),
        request_seed(b"4a 4 4y 4abc 4h 1abc 4" + b"y" * 1023 + b" ", cuts=(9, 200)),
        # UTF-8 readings turn the connection to UTF-8, EUC ones back; the list mixes both.
        request_seed("1かな 1abc 4か 1かk ".encode() + b"1" + euc_kana + b" 1abc 4\xa4 4 ",
                     cuts=(3, 40)),
        request_seed("1かk 4 1abc 4か ".encode() + b"1\xa4\xabk 1\xe3\x81 4\xe3\x81 ", cuts=(1,)),
    ]


def tables(dictionary):
    """The offset tables of a dictionary, as its scan builds them."""
    ari, nasi, section, at = [], [], None, 0
    for line in dictionary.splitlines(keepends=True):
        if not line.endswith(b"\n"):
            break
        if section == "ari":
            ari.append(at)
        elif section == "nasi":
            nasi.append(at)
        if line.startswith(b";; okuri-ari entries."):
            section = "ari"
        elif line.startswith(b";; okuri-nasi entries."):
            section = "nasi"
        elif line.startswith(b";") and section == "ari":
            ari.pop()
        elif line.startswith(b";") and section == "nasi":
            nasi.pop()
        at += len(line)
    (ari if section == "ari" else nasi).append(at)
    return ari, nasi


def index_for(dictionary):
    ari, nasi = tables(dictionary)
    image = b"0162" + bytes(8) + struct.pack("<I", len(nasi))
    image += b"".join(struct.pack("<I", offset) for offset in nasi)
    image += struct.pack("<I", len(ari)) + b"".join(struct.pack("<I", offset) for offset in ari)
    return image + TRAILER_PLACE


# Where the target puts the dictionary's own trailer (size, inode, status change time).
TRAILER_PLACE = b"KMIX" + bytes(28)


def dictionary_seed(dictionary, index=None, match_time=True, earlier=None, match_trailer=True,
                    foreign=False):
    """`earlier`: an earlier version of the dictionary, whose index the target makes itself.
    `match_trailer`: the index's last 32 bytes become the dictionary's trailer; `foreign`: the
    index belongs to another user."""
    flags = (1 if index is not None or earlier is not None else 0) | (2 if match_time else 0)
    flags |= (4 if earlier is not None else 0) | (8 if match_trailer else 0)
    flags |= 16 if foreign else 0
    return (bytes([flags]) + struct.pack("<H", len(dictionary)) + dictionary +
            (earlier if earlier is not None else index or b""))


def dictionary_seeds():
    plain = (b";; comment\n;; okuri-ari entries.\n\xa4\xabk /\xbd\xf1/\n\xa4\xa2k /\xb0\xa1/\n"
             b";; okuri-nasi entries.\nabc /A1/A2/\nhello /H/\n;; inside\nxyz /X/\n")
    crlf = plain.replace(b"\n", b"\r\n")
    stale = index_for(plain)
    # Later versions given the earlier one's time: its index still has the right length, order
    # and range, but not the lines of the file.
    moved = plain.replace(b";; comment\n", b";; a longer comment\n")
    resized = plain.replace(b"/A1/A2/", b"/A1/").replace(b"/H/", b"/H/H2/")
    appended = plain + b"zz /Z/\n"
    return [
        dictionary_seed(moved, index_for(plain)),
        dictionary_seed(resized, index_for(plain)),
        dictionary_seed(appended, index_for(plain)),
        dictionary_seed(appended, earlier=plain),
        dictionary_seed(plain + b"zz /unterminated/", earlier=plain),
        dictionary_seed(plain),
        dictionary_seed(plain, index_for(plain)),
        dictionary_seed(plain, b"0163" + stale[4:]),
        # Another user's index, one whose trailer names another file, one without a trailer.
        dictionary_seed(plain, index_for(plain), foreign=True),
        dictionary_seed(plain, index_for(plain), match_trailer=False),
        dictionary_seed(plain, index_for(plain)[:-32], match_trailer=False),
        dictionary_seed(plain, stale[:-32] + b"KMIX\x02" + bytes(27)),
        # More offsets than the dictionary has bytes, the length and trailer right.
        dictionary_seed(plain, b"0162" + bytes(8) + struct.pack("<I", 400) + bytes(1600) +
                        struct.pack("<I", 0) + TRAILER_PLACE),
        dictionary_seed(plain, stale[:-4]),
        dictionary_seed(plain, index_for(plain), match_time=False),
        dictionary_seed(crlf, index_for(crlf)),
        dictionary_seed(b";; okuri-nasi entries.\n"),
        dictionary_seed(b"\n\r\n;; okuri-nasi entries.\na /b/\nlast line without newline"),
        dictionary_seed(b";; okuri-ari entries.\nabc /x/\n"),
        dictionary_seed(b"not a dictionary\n"),
        dictionary_seed(b";; okuri-nasi entries.\n" + b"k" * 1100 + b" /long/\nm /M/\n"),
    ]


def cdb_hash(key):
    h = 5381
    for byte in key:
        h = ((h << 5) + h ^ byte) & 0xFFFFFFFF
    return h


def cdb_image(records, slots_per_record=2):
    """A cdb file of `records` (key, data), each table given that many slots per record."""
    image = bytearray(2048)
    tables = [[] for _ in range(256)]
    for key, data in records:
        tables[cdb_hash(key) % 256].append((cdb_hash(key), len(image)))
        image += struct.pack("<II", len(key), len(data)) + key + data
    for t, entries in enumerate(tables):
        slots = len(entries) * slots_per_record
        struct.pack_into("<II", image, 8 * t, len(image), slots)
        table = [(0, 0)] * slots
        for h, position in entries:
            slot = (h >> 8) % slots
            while table[slot][1] != 0:
                slot = (slot + 1) % slots
            table[slot] = (h, position)
        image += b"".join(struct.pack("<II", h, position) for h, position in table)
    return bytes(image)


def cdb_seeds():
    # "a6", "fQ" and "gp" share one hash.
    records = [(b"a6", b"/first/"), (b"fQ", b"/second/"), (b"gp", b"/third/"),
               (b"\xa4\xab", b"/\xb2\xbd/"), (b"", b"/empty key/"), (b"no data", b"")]
    records += [(b"k%d" % i, b"/%d/" % i) for i in range(40)]
    good = cdb_image(records)
    entry = 8 * (cdb_hash(b"a6") % 256)

    def patched(image, at, value):
        image = bytearray(image)
        struct.pack_into("<I", image, at, value)
        return bytes(image)

    table, slots = struct.unpack_from("<II", good, entry)
    return [
        good,
        cdb_image(records, 1),  # every table full: a miss ends at the slot count
        cdb_image([(b"fQ", b"/f/"), (b"gp", b"/g/")], 1),  # a full table of one hash
        cdb_image([(b"a6", b"/" + b"d" * 1500 + b"/")]),
        b"",
        good[:2047],
        good[:2048],
        patched(good, entry + 4, slots + 1),  # the table reaches past the end
        patched(good, entry + 4, 0xFFFFFFFF),
        patched(good, entry, 8),  # the table inside the header
        patched(good, table + 4, len(good) + 9),  # a record past the end
        patched(good, table + 4, 16),  # a record inside the header
        patched(good, 2048, 0xFFFFFFF0),  # an absurd key length
        patched(good, 2052, 0xFFFFFFF0),  # an absurd data length
    ]


def settings_seeds():
    return [
        b"SKK-JISYO=/usr/share/skk/SKK-JISYO.L\nSKK-JISYO=dict/b\nSKK-PORT=1178\n",
        b"SKK-JISYO=a\r\nSKK-PORT=1178\r\n",
        b"SKK-PORT=-1\nSKK-JISYO=\n",
        b"SKK-PORT = 99999\nSKK-JISYO  =c=d\nother line\nSKK-PORT=+12x\n",
        b"SKK-JISYO=" + b"p" * 1500 + b"\nSKK-PORT=   42",
        b"",
    ]


write("request_fuzzer", request_seeds())
write("dictionary_fuzzer", dictionary_seeds())
write("cdb_fuzzer", cdb_seeds())
write("settings_fuzzer", settings_seeds())
