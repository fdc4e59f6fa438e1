"""The release client's download over HTTPS next to curl's, from nginx on loopback."""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from releases import bench_server  # noqa: E402

SIZE = 200 * 1024 * 1024


def timed(argv):
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(" ".join(argv) + ": " + result.stderr.strip())
    return elapsed, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench", required=True, type=Path)
    parser.add_argument("--pki", required=True, type=Path)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--port-setting", required=True,
                        help="what chooses the port, named when it is taken")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    pki = args.pki.resolve()
    with bench_server(args.work, "https-bench", args.port, args.port_setting,
                      pki, "unused:") as (_, server):
        body = server.www / "release" / "body.bin"
        with open(body, "wb") as out:
            block = os.urandom(1024 * 1024)
            for _ in range(SIZE // len(block)):
                out.write(block)
        server.start()
        url = f"https://localhost:{args.port}/release/body.bin"
        ca = str(pki / "ca.pem")
        commands = {
            "http_bench fetch (into memory)": [str(args.bench), "fetch", url, ca],
            "http_bench drain (reused buffer)": [str(args.bench), "drain", url, ca],
            "curl -s -o /dev/null": ["curl", "-sS", "--fail", "--cacert", ca, "-o", "/dev/null",
                                     url],
        }
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, argv in commands.items():
                elapsed, output = timed(argv)
                if argv[0] != "curl" and f" {SIZE} bytes" not in output:
                    raise RuntimeError(f"{name} did not read {SIZE} bytes: {output.strip()}")
                times[name].append(elapsed)
        curl = statistics.median(times["curl -s -o /dev/null"])
        print(f"body: {SIZE // (1024 * 1024)} MiB over HTTPS from nginx on 127.0.0.1 "
              f"(TLS as negotiated with each client)")
        print(f"{'median of ' + str(args.runs) + ' runs':40} {'wall s':>10} {'MB/s':>10} "
              f"{'vs curl':>10}")
        for name, values in times.items():
            median = statistics.median(values)
            print(f"{name:40} {median:10.4f} {SIZE / median / 1e6:10.1f} {median / curl:10.2f}")


if __name__ == "__main__":
    main()
