"""A WebDriver client for the tests that drive a real window (Python's standard
library only): WebKitWebDriver on a free port, one call per command, and checks
that print PASS or FAIL and remember the failures.
"""
import json
import socket
import subprocess
import time
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Driver:
    """WebKitWebDriver, started at once; stop() ends it."""

    def __init__(self):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.failures = []

    def listening(self, seconds=10):
        return wait_for_port(self.port, seconds)

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)["value"]

    def session(self, program, args):
        """Starts a session whose browser is `program`; answers the session's base path."""
        capabilities = {"webkitgtk:browserOptions": {"binary": program, "args": args}}
        session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        return f"/session/{session['sessionId']}"

    def execute(self, session, source, *args):
        """Runs `source` in the page of `session` (a base path); answers its value."""
        return self.call("POST", f"{session}/execute/sync", {"script": source, "args": list(args)})

    def wait_for(self, session, source, seconds=20):
        """Polls a script until it answers a true value; answers the last value."""
        deadline = time.monotonic() + seconds
        value = None
        while time.monotonic() < deadline:
            value = self.execute(session, source)
            if value:
                return value
            time.sleep(0.1)
        return value

    def check(self, name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            self.failures.append(name)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def run(self, steps):
        """Runs steps() once the driver listens, stops it, reports; answers the exit status."""
        try:
            if not self.listening():
                self.check("WebKitWebDriver listens", False)
            else:
                steps()
        except Exception as error:  # any failure of the protocol is a failed test
            self.check("WebDriver session", False, repr(error))
        finally:
            self.stop()
        print(f"webdriver: {len(self.failures)} failed", flush=True)
        return 1 if self.failures else 0
