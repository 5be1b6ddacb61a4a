#!/usr/bin/env python3
"""The self-test program's window over WebDriver (WebKitWebDriver).

    webdriver_test.py SELFTEST_PROGRAM

Run inside tests/support/headless-session. Starts a session whose browser is
the self-test program in automation mode, then checks the page's address and
title, the window's size, and a round trip through the page bridge, and ends
the session, which closes the window and ends the program.
"""
import json
import socket
import subprocess
import sys
import time
import urllib.request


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


def main():
    program = sys.argv[1]
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    failures = []

    def call(method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)["value"]

    def check(name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            failures.append(name)

    try:
        if not wait_for_port(port, 10):
            print("FAIL WebKitWebDriver did not listen", flush=True)
            return 1
        capabilities = {"webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}
        session = call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        sid = session["sessionId"]
        base = f"/session/{sid}"
        url = call("GET", f"{base}/url")
        check("the page is ours", url == "vesk://app/index.html", url)
        title = call("GET", f"{base}/title")
        check("the page title", title == "Vesk Messenger", title)
        rect = call("GET", f"{base}/window/rect")
        check("the window is 800x600", rect["width"] == 800 and rect["height"] == 600, rect)
        version = call("POST", f"{base}/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      "window.__veskShell.invoke('plugin:app|version')"
                      ".then(done, (e) => done('rejected: ' + e));",
            "args": []})
        check("invoke through the bridge", version == "0.3.0", version)
        call("DELETE", base)
    except Exception as error:  # any failure of the protocol is a failed test
        check("WebDriver session", False, repr(error))
    finally:
        driver.terminate()
        driver.wait(timeout=10)
    print(f"webdriver: {len(failures)} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
