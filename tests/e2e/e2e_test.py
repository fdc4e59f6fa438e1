#!/usr/bin/env python3
"""End-to-end tests: the built launcher, run as a player would, against a
local nginx release server over HTTPS.

Configured by environment: QUELBY_E2E_LAUNCHER (the executable),
QUELBY_E2E_PKI (folder made by make-pki.sh), QUELBY_E2E_PORT,
QUELBY_E2E_PREFIX, and optionally QUELBY_E2E_RUNNER (e.g. "wine") and
QUELBY_E2E_GAME (a game executable to publish in place of the script)."""

import os
import re
import shlex
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from releases import ReleaseServer, game_files, pack_game, write_game

LAUNCHER = os.environ.get("QUELBY_E2E_LAUNCHER", "")
PKI = Path(os.environ.get("QUELBY_E2E_PKI", "."))
PORT = int(os.environ.get("QUELBY_E2E_PORT", "24443"))
PREFIX = os.environ.get("QUELBY_E2E_PREFIX", "")
RUNNER = shlex.split(os.environ.get("QUELBY_E2E_RUNNER", ""))
GAME = os.environ.get("QUELBY_E2E_GAME") or None
BASE = f"https://localhost:{PORT}"
SEP = "\\" if RUNNER else "/"


README = Path(__file__).resolve().parents[2] / "README.md"


def readme_commands(heading):
    """The shell blocks of the README's section `heading`, in order."""
    text = README.read_text()
    section = text.split("\n## " + heading + "\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```sh\n(.*?)```", section, re.S)


def running(build):
    return f"QUELBY BUILD {build} IS RUNNING"


class LauncherTest(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quelby-e2e-")
        cls.server = ReleaseServer(Path(cls.tmp.name, "server"), PORT, "QUELBY_E2E_PORT", PKI,
                                   PREFIX)
        try:
            cls.server.start()
        except Exception:
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.server.set_redirect(False)
        if self.server.process is None:
            self.server.start()
        self.home = Path(tempfile.mkdtemp(prefix="home-", dir=self.tmp.name))
        self.game_dir = self.home / "Quelby" / "game"

    def shown(self, path):
        """A path inside the install folder as the launcher prints it."""
        return str(self.home) + SEP + SEP.join(path.split("/"))

    def publish(self, build, **kwargs):
        files = kwargs.pop("files", None) or game_files(build, GAME)
        return self.server.publish(build, files, **kwargs)

    def launch(self, stdin=b"\n", closed=()):
        """Runs the launcher with the standard descriptors in `closed` closed;
        returns its output lines (the game's included, since the game shares
        the output) after checking exit status 0."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LOCALAPPDATA": str(self.home)}
        for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "LC_ALL"):
            if name in os.environ:
                env[name] = os.environ[name]
        for _ in range(2):
            result = subprocess.run(RUNNER + [LAUNCHER], input=stdin, stdout=subprocess.PIPE,
                                    env=env, timeout=120,
                                    preexec_fn=(lambda: [os.close(fd) for fd in closed]) if closed else None)
            # The launcher always ends with status 0. Wine now and then ends a
            # program with status 1 before it has run (scripts/windows-wine.sh):
            # such a run did nothing and is made once more.
            if not (RUNNER and result.returncode == 1 and not result.stdout):
                break
        self.assertEqual(result.returncode, 0)
        return result.stdout.decode("utf-8").splitlines()

    def assert_started(self, times=1):
        marks = self.game_dir / "started.txt"
        # The game is not waited for. The limit only keeps a game that never
        # starts from hanging the run; a busy machine may take seconds.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if marks.exists() and marks.read_text().count("started") >= times:
                break
            time.sleep(0.05)
        self.assertEqual(marks.read_text().count("started") if marks.exists() else 0, times)

    def assert_build(self, build):
        self.assertEqual((self.game_dir / "build.txt").read_text(), str(build))
        self.assertEqual((self.game_dir / "release.txt").read_text(), running(build) + "\n")

    def install(self, build):
        self.publish(build)
        self.assertEqual(self.launch(), ["UPDATING QUELBY", running(build)])
        self.assert_build(build)
        (self.game_dir / "started.txt").unlink()

    def test_first_install_then_update(self):
        self.publish(1)
        self.assertEqual(self.launch(), ["UPDATING QUELBY", running(1)])
        self.assert_build(1)
        self.assert_started()
        self.publish(2)
        self.assertEqual(self.launch(), ["UPDATING QUELBY", running(2)])
        self.assert_build(2)
        self.assert_started(2)
        self.assertFalse(list(self.game_dir.rglob("*.new")))

    def test_current_game_starts_without_output(self):
        self.install(3)
        self.assertEqual(self.launch(), [running(3)])
        self.assert_started()

    def test_server_down_starts_the_installed_game(self):
        self.install(4)
        self.server.stop()
        lines = self.launch()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith(f"NOT UPDATED: {BASE}/release/latest.json: "), lines)
        self.assertEqual(lines[1], running(4))
        self.assert_started()

    def test_missing_executable_is_reinstalled(self):
        self.install(5)
        (self.game_dir / "quelby.exe").unlink()
        self.assertEqual(self.launch(),
                         ["INSTALLING QUELBY", "UPDATING QUELBY", running(5)])
        self.assert_build(5)
        self.assert_started()

    def test_both_passes_failing_wait_for_enter(self):
        self.server.stop()
        lines = self.launch(stdin=b"")
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(lines[0], "INSTALLING QUELBY")
        self.assertTrue(lines[1].startswith(f"COULD NOT INSTALL QUELBY: {BASE}/release/"), lines)
        self.assertEqual(lines[2], "(BEFORE THAT: " + lines[1][len("COULD NOT INSTALL QUELBY: "):] + ")")
        self.assertEqual(lines[3], "PRESS ENTER TO CLOSE")
        self.assertFalse(self.game_dir.exists())

    @unittest.skipIf(RUNNER, "POSIX descriptors; Windows treats a missing handle as absent")
    def test_closed_standard_descriptors_still_update(self):
        """Console text must never reach a socket that took a closed descriptor's number."""
        for build, closed in ((14, (1,)), (16, (0, 1, 2))):
            with self.subTest(closed=closed):
                self.install(build)
                self.publish(build + 1)
                self.assertEqual(self.launch(closed=closed), [])
                self.assert_build(build + 1)
                self.assert_started()
                (self.game_dir / "started.txt").unlink()

    def test_release_published_as_the_readme_says(self):
        """The README's publishing commands make a release the launcher takes."""
        make_keys, pack, sign = readme_commands("Publishing a release")
        work = Path(tempfile.mkdtemp(prefix="publish-", dir=self.tmp.name))
        made = subprocess.run(["bash", "-euc", make_keys], cwd=work, check=True,
                              capture_output=True, text=True)
        self.assertRegex(made.stdout, r"^[0-9a-f]{64}$")
        self.assertTrue((work / "signing.pem").exists())

        # The launcher under test knows the test key: sign with that one.
        shutil.copy(PKI / "signing.pem", work / "signing.pem")
        write_game(work / "game", game_files(18, GAME))
        # A stale archive of the same name must not leak into the new one.
        pack_game(work, work / "quelby-18.zip", "old", {"stale.txt": b"old"})
        release_env = {**os.environ, "build": "18", "file": "quelby-18.zip", "prefix": PREFIX}
        for commands in (pack, sign):
            subprocess.run(["bash", "-euc", commands], cwd=work, check=True, env=release_env)
        with zipfile.ZipFile(work / "quelby-18.zip") as archive:
            self.assertIn("game/quelby.exe", archive.namelist())
            self.assertEqual({name.split("/")[0] for name in archive.namelist()}, {"game"})
        release = self.server.www / "release"
        shutil.copy(work / "quelby-18.zip", release / "quelby-18.zip")
        shutil.copy(work / "latest.json", release / "latest.json")
        self.assertEqual(self.launch(), ["UPDATING QUELBY", running(18)])
        self.assert_build(18)

    def test_bad_signature_is_refused(self):
        self.install(6)
        self.publish(7, signature="00" * 64)
        self.assertEqual(self.launch(), ["NOT UPDATED: update signature is invalid", running(6)])
        self.assert_build(6)

    def test_digest_mismatch_is_refused(self):
        self.install(8)
        manifest = self.publish(9)
        wrong = "0" * 64
        self.publish(9, sha256=wrong,
                     signature=__import__("releases").sign_release(PREFIX, 9, wrong,
                                                                   PKI / "signing.pem"))
        self.assertNotEqual(manifest["sha256"], wrong)
        self.assertEqual(self.launch(),
                         ["UPDATING QUELBY", "NOT UPDATED: update file failed its check",
                          running(8)])
        self.assert_build(8)

    def test_archive_without_the_executable(self):
        files = game_files(10, GAME)
        del files["quelby.exe"]
        self.publish(10, files=files)
        missing = self.shown("Quelby/game/quelby.exe") + " missing after the update"
        self.assertEqual(self.launch(), [
            "UPDATING QUELBY", "INSTALLING QUELBY", "UPDATING QUELBY",
            "COULD NOT INSTALL QUELBY: " + missing, "(BEFORE THAT: " + missing + ")",
            "PRESS ENTER TO CLOSE"])
        self.assertFalse((self.game_dir / "build.txt").exists())

    def test_redirect_to_another_host(self):
        self.publish(11)
        self.server.set_redirect(True)
        self.assertEqual(self.launch(), ["UPDATING QUELBY", running(11)])
        self.assert_build(11)

    def test_game_that_cannot_start(self):
        # POSIX: an interpreter line naming no program; Windows: no executable image.
        program, code = (b"not a program\n", 193) if RUNNER else (b"#!/no/such/interpreter\n", 2)
        self.publish(12, files={**game_files(12), "quelby.exe": program})
        lines = self.launch()
        self.assertEqual(lines[0], "UPDATING QUELBY")
        self.assertTrue(lines[1].startswith("COULD NOT START QUELBY: "), lines)
        self.assertTrue(lines[1].endswith(" (os error %d)" % code), lines)
        self.assertEqual(lines[2:], ["LOOKED FOR " + self.shown("Quelby/game/quelby.exe"),
                                     "PRESS ENTER TO CLOSE"])

    def test_stalled_manifest_times_out(self):
        """A server that accepts and never answers: the request deadline ends it."""
        self.install(13)
        self.server.stop()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(PKI / "server.pem", PKI / "server.key")
        listener = socket.create_server(("127.0.0.1", PORT))
        held = []

        def serve():
            try:
                conn, _ = listener.accept()
                held.append(context.wrap_socket(conn, server_side=True))
            except OSError:
                pass

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        try:
            lines = self.launch()
        finally:
            listener.close()
            for conn in held:
                conn.close()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith(f"NOT UPDATED: {BASE}/release/latest.json: "), lines)
        self.assertEqual(lines[1], running(13))


if __name__ == "__main__":
    if not LAUNCHER:
        raise SystemExit("QUELBY_E2E_LAUNCHER is not set")
    unittest.main(verbosity=2)
