#!/usr/bin/env python3
"""The real program's updater through its page bridge, over WebDriver.

    update_test.py --program PROGRAM --minisign MINISIGN --openssl OPENSSL
                   --server HTTPS_SERVER_SCRIPT --version PROJECT_VERSION

Run inside tests/support/headless-session and tests/support/keyring-session.
Makes a certificate authority (openssl), a release key pair (minisign) and a
local HTTPS feed (tests/shell/updater/https_server.py), copies the program
into a folder of its own and starts a WebDriver session on the copy. In that
one run the page checks the feed at the running version, is refused an old
signed package offered as a newer version, then checks twice with a newer
signed package on offer, is refused the update of the first of those checks
and installs the one found last; the copy is then the new package.
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from webdriver_client import Driver  # noqa: E402

FEED_PATH = "channels/client/stable/update.json"
PLATFORM = "linux-x86_64"


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class Site:
    """The feed, its packages and their signatures, served over HTTPS."""

    def __init__(self, root, args):
        self.root = root
        self.args = args
        self.site = os.path.join(root, "site")
        os.makedirs(os.path.join(self.site, "packages"))
        os.makedirs(os.path.join(self.site, os.path.dirname(FEED_PATH)))
        self.ca = self._authority()
        self.secret_key, self.public_key = self._release_key()
        for variable in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(variable, None)
        self.server = subprocess.Popen(
            [sys.executable, args.server, self.site, self.certificate, self.certificate_key],
            stdout=subprocess.PIPE, text=True)
        self.origin = "https://127.0.0.1:" + self.server.stdout.readline().strip()

    def _authority(self):
        ca, ca_key = (os.path.join(self.root, f"ca.{e}") for e in ("pem", "key"))
        new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(self.args.openssl, "req", "-x509", *new_key, "-keyout", ca_key, "-out", ca,
            "-days", "2", "-subj", "/CN=vesk-test-ca",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.certificate, self.certificate_key, request, extensions = (
            os.path.join(self.root, f"server.{e}") for e in ("pem", "key", "csr", "ext"))
        with open(extensions, "w") as out:
            out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        run(self.args.openssl, "req", *new_key, "-keyout", self.certificate_key,
            "-out", request, "-subj", "/CN=server")
        run(self.args.openssl, "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
            "-set_serial", "2", "-days", "2", "-extfile", extensions, "-out", self.certificate)
        return ca

    def _release_key(self):
        secret, public = (os.path.join(self.root, f"release.{e}") for e in ("key", "pub"))
        run(self.args.minisign, "-G", "-W", "-p", public, "-s", secret)
        with open(public, "rb") as key:
            return secret, base64.b64encode(key.read()).decode()

    def publish(self, version, trusted_comment, offered_as=None):
        """The feed offers `version` (or `offered_as`); its package prints `version`."""
        package = os.path.join(self.site, "packages", f"vesk-{version}")
        with open(package, "w") as out:
            out.write(f"#!/bin/sh\necho 'Vesk Messenger {version}'\n")
        run(self.args.minisign, "-S", "-s", self.secret_key, "-m", package,
            "-x", package + ".minisig", "-t", trusted_comment)
        with open(package + ".minisig") as signature:
            entry = {"url": f"{self.origin}/packages/vesk-{version}",
                     "signature": signature.read()}
        offered = offered_as or version
        feed = {"version": offered, "notes": f"Corrections for {offered}",
                "pub_date": "2026-05-01T12:00:00Z", "platforms": {PLATFORM: entry}}
        with open(os.path.join(self.site, FEED_PATH), "w") as out:
            json.dump(feed, out)

    def stop(self):
        self.server.terminate()
        self.server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "minisign", "openssl", "server", "version"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="vesk-update-")
    # Under the sanitizers the program's reports go to files, since WebDriver
    # drops its standard error; they are shown at the end.
    sanitizer_log = os.path.join(root, "sanitizer")
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if variable in os.environ:
            os.environ[variable] += f":log_path={sanitizer_log}"
    site = Site(root, args)
    app = os.path.join(root, "app")
    os.makedirs(app)
    program = os.path.join(app, "vesk-messenger")
    shutil.copy2(args.program, program)

    driver = Driver()
    call, check = driver.call, driver.check

    def steps():
        base = driver.session(program, [f"{site.origin}/{FEED_PATH}", site.public_key, site.ca])
        call("POST", f"{base}/timeouts", {"script": 120000})

        def script(source, *arguments):
            return call("POST", f"{base}/execute/sync", {"script": source, "args": list(arguments)})

        def invoke(command, arguments):
            """The page bridge's answer: {"ok": value} or {"error": text}."""
            return call("POST", f"{base}/execute/async", {
                "script": "const done = arguments[arguments.length - 1];"
                          "window.__veskShell.invoke(arguments[0], arguments[1])"
                          ".then((ok) => done({ ok }), (error) => done({ error: String(error) }));",
                "args": [command, arguments]})

        deadline = time.monotonic() + 20
        while not script("return Boolean(window.__veskShell)") and time.monotonic() < deadline:
            time.sleep(0.1)

        site.publish(args.version, f"version:{args.version} platform:{PLATFORM}")
        current = invoke("plugin:updater|check", {})
        check("the running version is not offered", current == {"ok": None}, current)

        with open(program, "rb") as running:
            before = running.read()
        site.publish("0.2.1", f"version:0.2.1 platform:{PLATFORM}", offered_as="9.9.9")
        rollback = invoke("plugin:updater|check", {})
        check("an old package is offered as 9.9.9",
              (rollback.get("ok") or {}).get("version") == "9.9.9", rollback)
        refused = invoke("plugin:updater|download_and_install",
                         {"handle": (rollback.get("ok") or {}).get("handle")})
        check("the old package signed as 0.2.1 is refused",
              refused == {"error": "cannot install the update: the update is signed as version "
                                   "0.2.1, not the offered version 9.9.9"}, refused)
        with open(program, "rb") as running:
            check("the program is untouched", running.read() == before)

        site.publish("0.4.0", f"version:0.4.0 platform:{PLATFORM}")
        first = invoke("plugin:updater|check", {})
        second = invoke("plugin:updater|check", {})
        for name, answer in (("first", first), ("second", second)):
            offer = answer.get("ok") or {}
            check(f"the {name} check offers 0.4.0",
                  offer.get("version") == "0.4.0"
                  and offer.get("notes") == "Corrections for 0.4.0"
                  and isinstance(offer.get("handle"), int), answer)
        earlier = (first.get("ok") or {}).get("handle")
        superseded = invoke("plugin:updater|download_and_install", {"handle": earlier})
        check("the first check's update is no longer kept",
              superseded == {"error": f"cannot install the update: no update has the handle "
                                      f"{earlier}"}, superseded)
        handle = (second.get("ok") or {}).get("handle")
        installed = invoke("plugin:updater|download_and_install", {"handle": handle})
        check("the update found last installs", installed == {"ok": None}, installed)
        call("DELETE", base)
        ran = subprocess.run([program], capture_output=True, text=True)
        check("the program is the new version", ran.stdout == "Vesk Messenger 0.4.0\n",
              ran.stdout + ran.stderr)

    def reported_steps():
        try:
            steps()
        except urllib.error.HTTPError as error:  # the driver's own account of the failure
            check("WebDriver call", False, f"{error}: {error.read().decode(errors='replace')}")

    try:
        status = driver.run(reported_steps)
        for name in sorted(os.listdir(root)):
            if name.startswith("sanitizer."):
                with open(os.path.join(root, name), errors="replace") as report:
                    print(report.read(), flush=True)
                status = 1
    finally:
        site.stop()
        shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
