#!/usr/bin/env python3
"""The self-test program's window over WebDriver (WebKitWebDriver).

    webdriver_test.py SELFTEST_PROGRAM

Run inside tests/support/headless-session. Starts a session whose browser is
the self-test program in automation mode, then checks the page's address and
title, the window's size, and a round trip through the page bridge, and ends
the session, which closes the window and ends the program.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from webdriver_client import Driver  # noqa: E402


def main():
    program = sys.argv[1]
    driver = Driver()
    call, check = driver.call, driver.check

    def steps():
        base = driver.session(program, ["--automation"])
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

    return driver.run(steps)


if __name__ == "__main__":
    sys.exit(main())
