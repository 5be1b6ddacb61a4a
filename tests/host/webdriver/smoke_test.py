#!/usr/bin/env python3
"""The real host and its web interface over WebDriver (WebKitWebDriver).

    smoke_test.py AUTOMATION_PROGRAM [SCREENSHOT_DIR]

Run inside tests/support/headless-session and tests/support/keyring-session.
Starts a session whose browser is the host's automation program, creates an
identity through the onboarding (new phrase, saved, "Continuer") and checks
that the workspace shows its empty conversation list, then ends the session.
With SCREENSHOT_DIR, the window's onboarding and workspace are saved there.
"""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from webdriver_client import ELEMENT, Driver  # noqa: E402


def main():
    program = sys.argv[1]
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    driver = Driver()
    call, check = driver.call, driver.check

    def steps():
        base = driver.session(program, [])

        def script(source):
            return driver.execute(base, source)

        def wait_for(source, seconds=20):
            return driver.wait_for(base, source, seconds)

        def shot(name):
            if shots:
                os.makedirs(shots, exist_ok=True)
                with open(os.path.join(shots, f"{name}.png"), "wb") as out:
                    out.write(base64.b64decode(call("GET", f"{base}/screenshot")))

        def click(selector):
            element = call("POST", f"{base}/element", {"using": "css selector", "value": selector})
            call("POST", f"{base}/element/{element[ELEMENT]}/click", {})

        url = script("return location.href")
        check("the page is the application's own", url == "vesk://app/index.html", url)
        heading = wait_for(
            "const h = document.querySelector('.start-card h2'); return h && h.textContent")
        check("the onboarding shows", heading == "Commencez une conversation",
              script("return document.body.innerText"))
        shot("window-onboarding")

        click(".create-button")
        phrase = wait_for(
            "const p = document.querySelector('dialog[open] .phrase'); return p && p.textContent")
        check("a phrase of 12 words is drawn", len((phrase or "").split()) == 12, phrase)
        click("dialog[open] .saved-check input")
        click("dialog[open] .dialog-footer .ui-button.primary")

        empty = wait_for("const h = [...document.querySelectorAll('.chats-list h3')]"
                         ".find((e) => e.offsetParent); return h && h.textContent")
        check("the workspace shows its empty conversation list",
              empty == "Faites le premier pas", script("return document.body.innerText"))
        avatar = script("const a = document.querySelector('.home-footer .avatar');"
                        " return a && a.textContent")
        check("the footer shows the new identity", bool(avatar) and len(avatar) == 2, avatar)
        shot("window-workspace")
        call("DELETE", base)

    return driver.run(steps)


if __name__ == "__main__":
    sys.exit(main())
