#!/usr/bin/env python3
"""The real host and its web interface over WebDriver (WebKitWebDriver).

    smoke_test.py AUTOMATION_PROGRAM

Run inside tests/support/headless-session and tests/support/keyring-session.
Starts a session whose browser is the host's automation program, creates an
identity through the onboarding (new phrase, saved, "Continuer") and checks
that the workspace shows its empty conversation list, then ends the session.
"""
import json
import socket
import subprocess
import sys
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
        capabilities = {"webkitgtk:browserOptions": {"binary": program, "args": []}}
        session = call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        sid = session["sessionId"]
        base = f"/session/{sid}"

        def script(source, *args):
            return call("POST", f"{base}/execute/sync", {"script": source, "args": list(args)})

        def wait_for(source, seconds=20):
            """Polls a script until it answers a true value; answers the last value."""
            deadline = time.monotonic() + seconds
            value = None
            while time.monotonic() < deadline:
                value = script(source)
                if value:
                    return value
                time.sleep(0.1)
            return value

        def click(selector):
            element = call("POST", f"{base}/element",
                           {"using": "css selector", "value": selector})
            call("POST", f"{base}/element/{element[ELEMENT]}/click", {})

        check("the page is the application's own",
              script("return location.href") == "vesk://app/index.html",
              script("return location.href"))
        heading = wait_for(
            "const h = document.querySelector('.start-card h2'); return h && h.textContent")
        check("the onboarding shows", heading == "Commencez une conversation",
              script("return document.body.innerText"))

        click(".create-button")
        phrase = wait_for(
            "const p = document.querySelector('dialog[open] .phrase'); return p && p.textContent")
        check("a phrase of 12 words is drawn", len((phrase or "").split()) == 12, phrase)
        click("dialog[open] .saved-check input")
        click("dialog[open] .dialog-footer .ui-button.primary")

        empty = wait_for("const h = [...document.querySelectorAll('.chats-list h3')]"
                         ".find((e) => e.offsetParent); return h && h.textContent")
        check("the workspace shows its empty conversation list",
              empty == "Faites le premier pas", empty)
        avatar = script("const a = document.querySelector('.home-footer .avatar');"
                        " return a && a.textContent")
        check("the footer shows the new identity", bool(avatar) and len(avatar) == 2, avatar)
        call("DELETE", base)
    except Exception as error:  # noqa: BLE001 - every failure is the test's failure
        print(f"FAIL {error!r}", flush=True)
        failures.append("exception")
    finally:
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
