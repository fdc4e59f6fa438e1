#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds come from the unit tests' own inputs: the manifests and URLs are the
first string of each case row in release_manifest_test.cpp and url_test.cpp,
the responses are those of release_client_test.cpp and http_gzip_test.cpp, and
the archives are made by zip, 7z and bsdtar as in the installer tests, plus a
few odd ones made with Python's zipfile. Run it again after the tests gain
inputs worth seeding; a finding's input is added by hand (see
scripts/sanitize-test.sh). Files are named by the SHA-1 of their content, as
libFuzzer names them, so a rerun adds only what changed. Some archives are
not byte for byte the same every time (random encryption salts, the time a
file's inode changed), so a rerun adds fresh copies of those: drop them.
"""

import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
MAX_SEED = 4096  # bytes; larger test inputs are generated in code anyway


def write_seeds(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    count = 0
    for seed in seeds:
        if len(seed) > MAX_SEED:
            continue
        path = folder / hashlib.sha1(seed).hexdigest()
        if not path.exists():
            path.write_bytes(seed)
            count += 1
    print(f"{target}: {count} new, {len(list(folder.iterdir()))} in all")


# --- C++ string literals ----------------------------------------------------

SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "?": 63,
                  "a": 7, "b": 8, "f": 12, "v": 11}


def decode_literal(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < i + 4 and j < len(body) and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        elif e == "u":
            out += chr(int(body[i + 2:i + 6], 16)).encode("utf-8", "surrogatepass")
            i += 6
        else:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
    return bytes(out)


LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)


def first_strings_of_rows(path):
    """The string (adjacent literals joined) that opens each `{` row."""
    text = path.read_text(encoding="utf-8")
    seeds = []
    for row in re.finditer(r"\{\s*(?=R?\")", text):
        at = row.end()
        value = b""
        while True:
            match = LITERAL.match(text, at)
            if not match:
                break
            value += match.group(2).encode() if match.group(2) is not None else \
                decode_literal(match.group(3))
            at = match.end()
            gap = re.match(r"\s*", text[at:])
            at += gap.end()
        # A literal followed by more code (`"x" + y`) is only part of the input.
        if not text.startswith("+", at):
            seeds.append(value)
    return seeds


# --- HTTP responses ---------------------------------------------------------

def gzip_member(text, mtime=0):
    return gzip.compress(text, mtime=mtime)


def http_seeds():
    gz = gzip_member(b"hello gzip")
    manifest = b'{"build":7,"file":"f.zip","sha256":"ab","signature":"cd"}'
    chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    responses = [
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
        b"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhelloX",
        b"HTTP/1.1 200 OK\r\n\r\nhello",
        b"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello world",
        b"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nall",
        b"HTTP/1.1 200 OK\r\ncontent-length\r\nContent-Length: 2\r\n\r\nwhole",
        chunked + b"5\r\nhello\r\n1;name=value\r\n \r\n \t+A \t;x\r\n0123456789\r\n0\r\n\r\n",
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 9\r\n\r\n"
        b"2\r\nab\r\n0\r\n\r\n",
        b"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n2\r\nab",
        b"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
        b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz,
        b"HTTP/1.1 200 OK\r\nContent-Encoding:  x-gzip \r\nTransfer-Encoding: chunked\r\n\r\n3\r\n"
        + gz[:3] + b"\r\n" + format(len(gz) - 3, "x").encode() + b"\r\n" + gz[3:]
        + b"\r\n0\r\n\r\n",
        b"HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\n\r\n" + gz,
        b"HTTP/1.1 +99 Odd\r\nContent-Length: 2\r\n\r\nok",
        b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
        b"HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
        b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello",
        chunked + b"5\r\nhello\r\n9\r\nwor",
        chunked + b"5g\r\nhello\r\n0\r\n\r\n",
        chunked + b"10000000000000000\r\nhello\r\n",
        chunked + b"5\nhello\r\n0\r\n\r\n",
        chunked + b"5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n",
        b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz[:14],
        b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain text",
        b"HTTP/1.1 200 \xc3\xa4\r\n\r\n",
        b"HTTP/1.1 200 \xff\r\n\r\n",
        b"ICY 200 OK\r\n\r\n",
        b"HTTP/1.1  200 OK\r\n\r\n",
        b"HTTP/1.1 200 OK\r\nX-A: b\r",
        b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
        b"HTTP/1.1 399 Odd\r\nLocation: /x\r\n\r\nthree",
        b"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
        b"HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1:8080/b\r\n\r\n",
        b"HTTP/1.1 301 Moved\r\nLocation: //other.example/r%20x?q#f\r\n\r\n",
        b"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\none",
        b"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 3\r\n\r\none",
        b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
        + str(len(gz)).encode() + b"\r\n\r\n" + gz,
    ]
    # Byte 0 picks the record size, byte 1 the reader (0x80: the manifest reader).
    seeds = [bytes([0, 4]) + r for r in responses]
    seeds += [bytes([1, 0]) + responses[6], bytes([3, 1]) + responses[11],
              bytes([7, 5]) + responses[10]]
    seeds += [
        bytes([0, 0x80]) + b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(manifest)).encode()
        + b"\r\n\r\n" + manifest,
        bytes([5, 0x80]) + b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n" + format(len(gzip_member(manifest)), "x").encode()
        + b"\r\n" + gzip_member(manifest) + b"\r\n0\r\n\r\n",
    ]
    return seeds


def gzip_seeds_as_bodies():
    """The gzip members of http_gzip_test.cpp: every header field, cut short."""
    text = b"the release manifest, said twice; the release manifest, said twice"
    deflate = gzip.compress(text, mtime=0)[10:]  # raw stream and trailer
    members = [
        b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflate,
        # FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT
        b"\x1f\x8b\x08\x1f\x00\x00\x00\x00\x00\x03" + b"\x04\x00ab\x00\x00" + b"name\x00"
        + b"comment\x00" + b"\x00\x00" + deflate,
        b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflate[:-4] + b"\x00\x00\x00\x00",
        b"\x1f\x8b\x09\x00\x00\x00\x00\x00\x00\x03" + deflate,
        b"\x1f\x8b\x08\xe0\x00\x00\x00\x00\x00\x03" + deflate,
        b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + deflate + b"trailing",
        gzip.compress(b"", mtime=0),
    ]
    head = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n"
    return [bytes([0, 2]) + head + m for m in members] + [bytes([2, 6]) + head + members[1]]


# --- ZIP archives -----------------------------------------------------------

def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def tool_archives(work):
    tree = work / "tree"
    (tree / "game" / "data").mkdir(parents=True)
    (tree / "game" / "quelby.exe").write_bytes(b"MZ game\n")
    (tree / "game" / "data" / "a.txt").write_bytes(b"level one, level one, level one\n" * 6)
    (tree / "game" / "empty.txt").write_bytes(b"")
    (tree / "game" / "Spiel \xc3\xa4.txt").write_bytes(b"umlaut\n")
    for path in sorted(tree.rglob("*")):
        os.utime(path, (1_700_000_000, 1_700_000_000))
    out = work / "out"
    out.mkdir()
    made = []

    def make(name, args):
        target = out / name
        try:
            run([a.replace("{out}", str(target)) for a in args], tree)
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"skipped {name}: {error}", file=sys.stderr)
            return
        made.append(target.read_bytes())

    make("zip.zip", ["zip", "-X", "-q", "-r", "{out}", "game"])
    make("stored.zip", ["zip", "-X", "-q", "-0", "-r", "{out}", "game"])
    make("zip64.zip", ["zip", "-X", "-q", "-fz", "-r", "{out}", "game"])
    make("comment.zip", ["sh", "-c", "echo note | zip -X -q -z -r {out} game/quelby.exe"])
    make("crypt.zip", ["zip", "-X", "-q", "-P", "pw", "{out}", "game/quelby.exe"])
    make("bzip2.zip", ["zip", "-X", "-q", "-Z", "bzip2", "{out}", "game/data/a.txt"])
    make("stream.zip", ["sh", "-c", "zip -X -q - game/data/a.txt > {out}"])
    make("stdin.zip", ["sh", "-c", "cat game/data/a.txt | zip -X -q - - > {out}"])
    make("7z.zip", ["7z", "a", "-tzip", "{out}", "game"])
    make("7z-aes.zip", ["7z", "a", "-tzip", "-ppw", "-mem=AES256", "{out}", "game/quelby.exe"])
    make("bsdtar.zip", ["bsdtar", "--format", "zip", "-cf", "{out}", "game"])
    # Bytes in front of the archive, offsets left as they were and adjusted.
    if made:
        made.append(b"MZ stub in front\n" + made[0])
        work_sfx = out / "sfx.zip"
        work_sfx.write_bytes(b"MZ stub in front\n" + made[0])
        try:
            run(["zip", "-q", "-A", str(work_sfx)], tree)
            made.append(work_sfx.read_bytes())
        except (OSError, subprocess.CalledProcessError):
            pass
    return made


def python_archives():
    """Names the installer must refuse or place, and flags no tool sets."""
    made = []

    def archive(entries, comment=b""):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data, method in entries:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = method
                z.writestr(info, data)
            z.comment = comment
        made.append(buffer.getvalue())

    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    warnings.simplefilter("ignore")  # the repeated name is meant
    archive([("game/quelby.exe", b"MZ", stored), ("game/../../evil.txt", b"x", stored)])
    archive([("/abs/path.txt", b"x", stored), ("C:\\win\\x.txt", b"y", stored),
             ("game\\sub\\..\\..\\..\\up.txt", b"z", stored)])
    archive([("game/sub/", b"", stored), ("game/sub/f.txt", b"f" * 50, deflated),
             ("quelby.exe", b"top", stored), ("game/dup.txt", b"1", stored),
             ("game/dup.txt", b"2", stored)])
    archive([("g\u00e4me/\u65e5\u672c.txt", b"utf-8 name", deflated),
             ("game/nul\x00name", b"n", stored)], comment=b"archive comment")
    archive([])
    return made


def zip_seeds():
    work = Path(tempfile.mkdtemp(prefix="quelby-corpus-"))
    try:
        return tool_archives(work) + python_archives()
    finally:
        shutil.rmtree(work)


def main():
    update = ROOT / "launcher" / "update"
    write_seeds("manifest", first_strings_of_rows(update / "release_manifest_test.cpp"))
    urls = first_strings_of_rows(update / "url_test.cpp")
    # A NUL byte splits a base from a reference resolved against it.
    pairs = [b"https://h/release/latest.json\x00../a/./b.zip?x#y",
             b"file:///C:/dir/x\x00..\\..\\..\\y", b"foo://h/a\x00//other/b",
             b"https://[::1]:8443/a/b\x00?only", b"mailto:x@y\x00#frag"]
    write_seeds("url", [u for u in urls if u] + pairs)
    write_seeds("http_response", http_seeds() + gzip_seeds_as_bodies())
    write_seeds("zip_archive", zip_seeds())


if __name__ == "__main__":
    main()
