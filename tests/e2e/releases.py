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


def write_game(folder, files):
    """Writes `files` (name -> bytes) below `folder`; quelby.exe gets execute bits."""
    for name, content in files.items():
        path = Path(folder, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        if name == "quelby.exe":
            path.chmod(0o755)


def pack_game(folder, archive, top, files):
    """Packs `files` (name -> bytes) under the top-level folder `top` with zip."""
    stage = Path(folder, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    write_game(stage / top, files)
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
def bench_server(parent, name, port, port_setting, pki, prefix):
    """A fresh folder below `parent` and a ReleaseServer (not yet started) in
    it; on leaving, also through a stop signal, nginx stops and the folder goes."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = Path(tempfile.mkdtemp(prefix=name + ".", dir=Path(parent).resolve()))
    server = None
    try:
        work.chmod(0o755)  # nginx's workers drop root; they must reach the served files
        server = ReleaseServer(work / "server", port, port_setting, Path(pki).resolve(), prefix)
        yield work, server
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def check_port_free(port, port_setting):
    """Fails at once, naming the port and the setting that moves it, when
    nginx could not listen on 127.0.0.1:port."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as nginx does
        try:
            probe.bind(("127.0.0.1", port))
        except OSError as error:
            raise port_taken(port, port_setting, error.strerror) from None


def port_taken(port, port_setting, reason):
    return RuntimeError(f"cannot serve on 127.0.0.1:{port}: {reason}. The release server takes "
                        f"the port {port_setting} names and the next one; set {port_setting} to "
                        "a port below 32768 (where the system never hands ports to connections) "
                        "whose next port is free too.")


class ReleaseServer:
    """nginx serving `www` over HTTPS on 127.0.0.1:port, and on port + 1 the
    same files; while www/redirect exists, /release/ on port redirects to
    port + 1. `port_setting` names what chooses the port, for the message
    when it is taken."""

    def __init__(self, folder, port, port_setting, pki, prefix):
        self.folder = Path(folder)
        self.www = self.folder / "www"
        self.port, self.alt_port = port, port + 1
        self.port_setting = port_setting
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
        # Every path nginx writes is named, below the server's folder: its
        # built-in ones lie below /var, where only root may make them and a
        # fresh install has not made them yet.
        return f"""
{user}
worker_processes 1;
daemon off;
error_log {f}/error.log;
pid {f}/nginx.pid;
lock_file {f}/nginx.lock;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {f}/tmp-body;
  proxy_temp_path {f}/tmp-proxy;
  fastcgi_temp_path {f}/tmp-fastcgi;
  uwsgi_temp_path {f}/tmp-uwsgi;
  scgi_temp_path {f}/tmp-scgi;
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
        for port in (self.port, self.alt_port):
            check_port_free(port, self.port_setting)
        pid_file = self.folder / "nginx.pid"
        pid_file.unlink(missing_ok=True)
        # Until it has read its configuration nginx logs to the place it was
        # built with; "-e stderr" keeps those first words here, in a file.
        with open(self.folder / "nginx.stderr", "wb") as stderr:
            self.process = subprocess.Popen(
                [NGINX, "-p", str(self.folder), "-c", str(self.conf), "-e", "stderr"],
                stdin=subprocess.DEVNULL, stderr=stderr)
        # nginx writes its pid file once it holds both ports; a listener that
        # took one of them since the check would answer connections too. The
        # limit only keeps an nginx that never starts from hanging the run.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                if pid_file.read_text().strip() == str(self.process.pid):
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return
            except OSError:
                pass
            time.sleep(0.05)
        status = self.process.poll()
        self.stop()
        # What nginx printed while starting, else (when it hung without a
        # word there) its log file, which otherwise only repeats it.
        words = [path.read_text(errors="replace").strip()
                 for path in (self.folder / "nginx.stderr", self.folder / "error.log")
                 if path.exists()]
        log = next((text for text in words if text), "")
        # Taken between the check and nginx's start.
        for port in (self.port, self.alt_port):
            if f"127.0.0.1:{port} failed (98: Address already in use)" in log:
                raise port_taken(port, self.port_setting, "Address already in use")
        ended = "still running" if status is None else f"exit status {status}"
        raise RuntimeError(f"nginx did not start ({ended}):\n{log or '(it wrote nothing)'}")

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
