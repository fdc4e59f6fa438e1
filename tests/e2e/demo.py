#!/usr/bin/env python3
"""The demo: a local release server publishes build 1, the launcher installs
and starts it; then build 2 is published and the launcher updates to it."""

import argparse
import os
import shutil
import subprocess
import time
from pathlib import Path

from releases import ReleaseServer, game_files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()

    folder = Path(args.folder)
    shutil.rmtree(folder, ignore_errors=True)
    local_app_data = folder / "LocalAppData"
    local_app_data.mkdir(parents=True)
    server = ReleaseServer(folder / "server", args.port, "QUELBY_DEMO_PORT", args.pki,
                           args.prefix)
    server.start()
    env = {**os.environ, "LOCALAPPDATA": str(local_app_data)}
    try:
        for build in (1, 2):
            server.publish(build, game_files(build))
            print(f"\n[demo] build {build} published at https://localhost:{args.port}/release/; "
                  f"running the launcher with LOCALAPPDATA={local_app_data}", flush=True)
            subprocess.run([args.launcher], env=env, stdin=subprocess.DEVNULL, check=True)
            time.sleep(0.5)  # the game is not waited for; let its line appear
        print("\n[demo] started once more, with nothing new published:", flush=True)
        subprocess.run([args.launcher], env=env, stdin=subprocess.DEVNULL, check=True)
        time.sleep(0.5)
        game = local_app_data / "Quelby" / "game"
        print(f"\n[demo] {game} now holds build {(game / 'build.txt').read_text()}:", flush=True)
        for path in sorted(game.rglob("*")):
            print("  " + str(path.relative_to(game)), flush=True)
    finally:
        server.stop()
        print("[demo] release server stopped", flush=True)


if __name__ == "__main__":
    main()
