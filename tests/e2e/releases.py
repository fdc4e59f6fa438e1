"""A local release server for the launcher: nginx over HTTPS on loopback,
with helpers that pack, sign and publish builds of a game."""

import contextlib
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import socket
from pathlib import Path

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

GAME_SCRIPT = """#!/bin/sh
# A stand-in for the game: says which build runs and leaves a mark.
cat release.txt
echo "started" >> started.txt
"""


def sign_release(prefix, build, sha256, signing_key):
    """The hex Ed25519 signature of the release text, made by openssl."""
    with tempfile.TemporaryDirectory() as tmp:
        message = Path(tmp, "message")
        message.write_bytes(f"{prefix}{build}:{sha256}".encode())
        signature = Path(tmp, "signature")
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(signing_key),
                        "-in", str(message), "-out", str(signature)], check=True)
        return signature.read_bytes().hex()


def pack_game(folder, archive, top, files):
    """Packs `files` (name -> bytes) under the top-level folder `top` with zip."""
    stage = Path(folder, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    for name, content in files.items():
        path = stage / top / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        if name == "quelby.exe":
            path.chmod(0o755)
    Path(archive).unlink(missing_ok=True)
    subprocess.run(["zip", "-q", "-r", str(Path(archive).resolve()), top], cwd=stage, check=True)
    shutil.rmtree(stage)


def game_files(build, game_exe=None):
    """The demo game of one build: the program and its data."""
    exe = Path(game_exe).read_bytes() if game_exe else GAME_SCRIPT.encode()
    return {
        "quelby.exe": exe,
        "release.txt": f"QUELBY BUILD {build} IS RUNNING\n".encode(),
        "data/levels.txt": f"levels of build {build}\n".encode() * 100,
    }


@contextlib.contextmanager
def bench_server(parent, name, port, pki, prefix):
    """A fresh folder below `parent` and a ReleaseServer (not yet started) in
    it; on leaving, also through a stop signal, nginx stops and the folder goes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = Path(tempfile.mkdtemp(prefix=name + ".", dir=Path(parent).resolve()))
    server = None
    try:
        work.chmod(0o755)  # nginx's workers drop root; they must reach the served files
        server = ReleaseServer(work / "server", port, port + 1, Path(pki).resolve(), prefix)
        yield work, server
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


class ReleaseServer:
    """nginx serving `www` over HTTPS on 127.0.0.1:port, and on alt_port the
    same files; while www/redirect exists, /release/ on port redirects to
    alt_port."""

    def __init__(self, folder, port, alt_port, pki, prefix):
        self.folder = Path(folder)
        self.www = self.folder / "www"
        self.port, self.alt_port = port, alt_port
        self.pki, self.prefix = Path(pki), prefix
        self.process = None
        (self.www / "release").mkdir(parents=True, exist_ok=True)
        self.conf = self.folder / "nginx.conf"
        self.conf.write_text(self._config())

    def _config(self):
        f, pki = self.folder, self.pki
        tls = (f"ssl_certificate {pki}/server.pem; ssl_certificate_key {pki}/server.key;"
               " ssl_protocols TLSv1.2 TLSv1.3;")
        # Run as root, the workers would otherwise drop to a user that cannot
        # read a private temporary folder.
        user = "user root;" if os.geteuid() == 0 else ""
        return f"""
{user}
worker_processes 1;
daemon off;
error_log {f}/error.log;
pid {f}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {f}/tmp-body;
  proxy_temp_path {f}/tmp-proxy;
  fastcgi_temp_path {f}/tmp-fastcgi;
  types {{ application/json json; application/zip zip; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port} ssl;
    server_name localhost;
    {tls}
    root {self.www};
    location /release/ {{
      if (-f {self.www}/redirect) {{ return 302 https://127.0.0.1:{self.alt_port}$request_uri; }}
    }}
  }}
  server {{
    listen 127.0.0.1:{self.alt_port} ssl;
    {tls}
    root {self.www};
  }}
}}
"""

    def start(self):
        self.process = subprocess.Popen([NGINX, "-p", str(self.folder), "-c", str(self.conf)],
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("nginx did not start: " + (self.folder / "error.log").read_text())

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None

    def set_redirect(self, on):
        mark = self.www / "redirect"
        if on:
            mark.write_text("")
        else:
            mark.unlink(missing_ok=True)

    def publish(self, build, files, top=None, name=None, sha256=None, signature=None,
                signing_key=None):
        """Packs and publishes `files` as `build`; sha256 and signature can be
        forced to wrong values."""
        name = name or f"quelby-{build}.zip"
        archive = self.www / "release" / name
        pack_game(self.folder, archive, top or f"quelby-{build}", files)
        digest = hashlib.sha256(archive.read_bytes()).hexdigest()
        manifest = {
            "build": build,
            "file": name,
            "sha256": sha256 or digest,
            "signature": signature or sign_release(self.prefix, build, digest,
                                                   signing_key or self.pki / "signing.pem"),
        }
        (self.www / "release" / "latest.json").write_text(json.dumps(manifest, indent=2))
        return manifest
