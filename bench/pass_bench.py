#!/usr/bin/env python3
"""One whole update pass, timed as a process: the launcher installs a
game-like release from nginx over HTTPS on loopback into an empty install
folder, next to two peer pipelines fetching, checking and unpacking the same
archive from the same server. Prints medians, ratios and the launcher's peak
resident memory. Figures only: nothing here fails on speed."""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from releases import bench_server, sign_release  # noqa: E402

MIB = 1024 * 1024
ARCHIVE_NAME = "quelby-bench.zip"
BUILD = 1
# Makes the release's executable a real program on this system (it ends at
# once) while it keeps the size and the mostly binary body of a game's.
EXECUTABLE_HEAD = b"#!/bin/true\n"

PEERS = {
    "curl + sha256sum -c + unzip -o -q": (
        'curl -sS --fail --cacert "$CA" -o release.zip "$URL"'
        ' && echo "$SHA  release.zip" | sha256sum -c --quiet -'
        " && unzip -o -q release.zip -d out"),
    "curl + openssl dgst -sha256 + bsdtar -xf": (
        'curl -sS --fail --cacert "$CA" -o release.zip "$URL"'
        ' && [ "$(openssl dgst -sha256 -r release.zip | cut -d" " -f1)" = "$SHA" ]'
        " && mkdir out && bsdtar -xf release.zip -C out"),
}


def make_release(game_archive, release):
    """Copies the game archive with its executable turned into a script."""
    partial = release.with_suffix(".partial")
    with zipfile.ZipFile(game_archive) as source, \
            zipfile.ZipFile(partial, "w", compresslevel=6) as target:
        for info in source.infolist():
            data = source.read(info)
            if info.filename.endswith("/quelby.exe"):
                data = EXECUTABLE_HEAD + data[len(EXECUTABLE_HEAD):]
            copy = zipfile.ZipInfo(info.filename, info.date_time)
            copy.external_attr = info.external_attr
            copy.compress_type = info.compress_type
            target.writestr(copy, data)
    partial.replace(release)


def describe(archive):
    infos = [i for i in zipfile.ZipFile(archive).infolist() if not i.is_dir()]
    return (len(infos), archive.stat().st_size, sum(i.file_size for i in infos),
            max(i.file_size for i in infos))


def fresh(folder):
    """An empty folder, with earlier runs' writes already on the disk."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    os.sync()
    return folder


def timed(argv, cwd, env, stdout):
    """Wall seconds, exit status and peak resident KiB of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=stdout)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, process.returncode, usage.ru_maxrss


def run_launcher(launcher, folder, base_env, runner=(), game_starts=True):
    """Installs the release with the launcher (through `runner`, if any) into an
    empty folder; its wall time and peak resident KiB. Without `game_starts`
    the release's stand-in game need not start (it is no program there)."""
    local_app_data = fresh(folder)
    output = folder.parent / "launcher-output.txt"
    env = {**base_env, "LOCALAPPDATA": str(local_app_data)}
    with open(output, "wb") as stdout:
        elapsed, status, peak = timed([*runner, launcher], folder, env, stdout)
    game = local_app_data / "Quelby" / "game"
    shown = output.read_text(errors="replace")
    marker = game / "build.txt"
    # The marker, written last, says the install went through.
    installed = shown == "UPDATING QUELBY\n" if game_starts else \
        shown.startswith("UPDATING QUELBY\n")
    if status != 0 or not installed or not marker.exists() or marker.read_text() != str(BUILD):
        raise SystemExit(f"the launcher did not install the release (status {status}):\n{shown}")
    return elapsed, peak


def run_peer(script, folder, env):
    elapsed, status, _ = timed(["bash", "-c", script], fresh(folder), env, subprocess.DEVNULL)
    if status != 0:
        raise SystemExit(f"peer pipeline failed with status {status}: {script}")
    return elapsed


def same_tree(installed, unpacked):
    """The launcher's game folder holds what bsdtar unpacked below the top folder."""
    tops = list(unpacked.iterdir())
    if len(tops) != 1:
        raise SystemExit(f"bsdtar unpacked {len(tops)} top-level names, not one folder")
    result = subprocess.run(["diff", "-r", "-q", "-x", "build.txt", str(installed), str(tops[0])],
                            stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit("the launcher installed a different tree than bsdtar unpacked:\n"
                         + result.stdout[:2000])


# Where a sample of the launcher's profile goes: the first rule that matches its
# call chain (leaf first, unwound from DWARF so that stripped libraries keep
# their callers) names its share. Kernel frames say what the system did for the
# pass (page faults, file calls, socket reads); the user-space frames say which
# work it was.
PROFILE_RULES = [
    ("faults", lambda chain: any(s in ("asm_exc_page_fault", "exc_page_fault", "handle_mm_fault")
                                 for s, _ in chain)),
    ("writes", lambda chain: any(re.match(r"(__x64_sys_|ksys_|vfs_|do_sys_)(write|openat|open|"
                                          r"rename|renameat2?|close|mkdir)", s)
                                 for s, _ in chain)),
    ("network", lambda chain: any(re.match(r"(__x64_sys_(recvfrom|sendto|read)|tcp_recvmsg)", s)
                                  for s, _ in chain)),
    ("hashing", lambda chain: any("sha256" in s.lower() or "archive_digest_matches" in s
                                  for s, _ in chain)),
    ("inflate", lambda chain: "inflate" in chain[0][0] or "decompress" in chain[0][0]
                              or "libdeflate" in chain[0][1] or "libz." in chain[0][1]),
    ("crc", lambda chain: "crc32" in chain[0][0]),
    ("tls", lambda chain: any("libssl" in dso for _, dso in chain) or "libcrypto" in chain[0][1]),
    ("memset", lambda chain: chain[0][0].startswith("__memset")),
    ("memcpy", lambda chain: chain[0][0].startswith(("__memmove", "__memcpy"))),
]


def profile_split(launcher, folder, base_env):
    """The shares of one launcher run's CPU samples by PROFILE_RULES, or None
    when perf cannot record here."""
    if not shutil.which("perf"):
        return None
    data = folder.parent / "pass.perf.data"
    local_app_data = fresh(folder)
    env = {**base_env, "LOCALAPPDATA": str(local_app_data)}
    recorded = subprocess.run(["perf", "record", "-q", "-F", "1000", "--call-graph", "dwarf,16384",
                               "-o", str(data), "--",
                               launcher], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if recorded.returncode != 0:
        return None
    script = subprocess.run(["perf", "script", "-i", str(data), "-F", "ip,sym,dso"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    data.unlink(missing_ok=True)
    counts = {name: 0 for name, _ in PROFILE_RULES}
    counts["other"] = 0
    frame = re.compile(r"^\s*[0-9a-f]+\s+(\S+?)(?:\+0x[0-9a-f]+)?\s+\((.*)\)\s*$")
    for block in script.stdout.split("\n\n"):
        chain = [(m.group(1), m.group(2)) for m in map(frame.match, block.splitlines()) if m]
        if not chain:
            continue
        name = next((name for name, rule in PROFILE_RULES if rule(chain)), "other")
        counts[name] += 1
    total = sum(counts.values())
    return {name: count / total for name, count in counts.items()} if total else None


def report(runs, archive, times, peak_kib, split):
    files, packed, unpacked, largest = describe(archive)
    print(f"archive: {files} files, {packed / MIB:.1f} MiB packed, {unpacked / MIB:.1f} MiB "
          f"unpacked, largest entry {largest / MIB:.1f} MiB; nginx, HTTPS on loopback")
    own = statistics.median(times["launcher"])
    print(f"{'median of ' + str(runs) + ' runs, empty folder':<44} {'wall s':>8} "
          f"{'min s':>8} {'max s':>8} {'vs launcher':>12}")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"{name:<44} {median:8.3f} {min(values):8.3f} {max(values):8.3f} "
              f"{median / own:12.2f}")
    for name in PEERS:
        # Rounds are paired: each ratio compares runs made back to back.
        ratios = [mine / theirs for mine, theirs in zip(times["launcher"], times[name])]
        print(f"launcher / {name}: {own / statistics.median(times[name]):.2f} of medians; "
              f"per round {statistics.median(ratios):.2f} median, "
              f"{min(ratios):.2f} to {max(ratios):.2f}")
    print(f"launcher peak RSS: {peak_kib / 1024:.1f} MiB (archive + largest entry: "
          f"{(packed + largest) / MIB:.1f} MiB)")
    if split:
        print("launcher CPU by perf samples: " + ", ".join(
            f"{name} {share * 100:.0f}%" for name, share in
            sorted(split.items(), key=lambda item: -item[1])))
    else:
        print("launcher CPU split: perf could not record here")


def check(args, work, served, base_env):
    """One install through the runner, its tree compared with bsdtar's."""
    runner = args.check_with.split()
    env = {**base_env, **{name: os.environ[name] for name in ("HOME", "XDG_RUNTIME_DIR")
                          if name in os.environ}}
    elapsed, _ = run_launcher(args.launcher, work / "launcher", env, runner, game_starts=False)
    unpacked = fresh(work / "bsdtar")
    subprocess.run(["bsdtar", "-xf", str(served), "-C", str(unpacked)], check=True)
    same_tree(work / "launcher" / "Quelby" / "game", unpacked)
    files, packed, _, _ = describe(served)
    print(f"installed {files} files from {packed / MIB:.1f} MiB as bsdtar unpacks them "
          f"({elapsed:.1f} s, not a measure)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--pki", required=True, type=Path)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--port-setting", required=True,
                        help="what chooses the port, named when it is taken")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--game-archive", required=True, type=Path)
    parser.add_argument("--release", required=True, type=Path,
                        help="the served archive, made from --game-archive when stale")
    parser.add_argument("--work", required=True, type=Path, help="parent of the run's folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--check-with", metavar="RUNNER",
                        help="no timing: install once through this command prefix (such as "
                             "the Wine wrapper) and compare the tree with bsdtar's")
    args = parser.parse_args()
    # nginx takes its folders as given, so every path is made absolute here.
    for name in ("pki", "game_archive", "release", "work"):
        setattr(args, name, getattr(args, name).resolve())
    args.launcher = str(Path(args.launcher).resolve())
    if not args.release.exists() or args.release.stat().st_mtime < max(
            args.game_archive.stat().st_mtime, Path(__file__).stat().st_mtime):
        make_release(args.game_archive, args.release)

    with bench_server(args.work, "pass-bench", args.port, args.port_setting,
                      args.pki, args.prefix) as (work, server):
        served = server.www / "release" / ARCHIVE_NAME
        shutil.copyfile(args.release, served)
        digest = hashlib.sha256(served.read_bytes()).hexdigest()
        signature = sign_release(args.prefix, BUILD, digest, args.pki / "signing.pem")
        (server.www / "release" / "latest.json").write_text(
            f'{{"build": {BUILD}, "file": "{ARCHIVE_NAME}", "sha256": "{digest}", '
            f'"signature": "{signature}"}}\n')
        server.start()

        base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if args.check_with:
            check(args, work, served, base_env)
            return
        peer_env = {**base_env, "CA": str(args.pki / "ca.pem"), "SHA": digest,
                    "URL": f"https://localhost:{args.port}/release/{ARCHIVE_NAME}"}
        times = {"launcher": [], **{name: [] for name in PEERS}}
        peaks = []
        for _ in range(args.runs):
            elapsed, peak = run_launcher(args.launcher, work / "launcher", base_env)
            times["launcher"].append(elapsed)
            peaks.append(peak)
            for index, (name, script) in enumerate(PEERS.items()):
                times[name].append(run_peer(script, work / f"peer{index}", peer_env))
        same_tree(work / "launcher" / "Quelby" / "game", work / "peer1" / "out")
        split = profile_split(args.launcher, work / "launcher", base_env)
        report(args.runs, served, times, max(peaks), split)


if __name__ == "__main__":
    main()
