"""The W3C WebDriver client of the whole-program tests, over Python's urllib,
beside the window tests' (tests/support/webdriver_client.py): a `Driver` is
one WebKitWebDriver process started with the environment of the user whose
program it will start, and holds at most one `Session` at a time, with the
commands a person's actions need.
"""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from webdriver_client import ELEMENT, free_port, wait_for_port  # noqa: E402
ARROW_DOWN = "\ue015"
ARROW_UP = "\ue013"


ACCESSIBLE_BUTTON = """
const [name, within] = arguments;
const scope = within ? document.querySelector(within) : document;
if (!scope) return null;
const text = (node) => {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  if (node.nodeType !== Node.ELEMENT_NODE || node.getAttribute('aria-hidden') === 'true') return '';
  return [...node.childNodes].map(text).join('');
};
for (const button of scope.querySelectorAll('button')) {
  const label = button.getAttribute('aria-label') ?? text(button);
  if (label.replace(/\\s+/g, ' ').trim() === name && !button.disabled &&
      button.getClientRects().length > 0) return button;
}
return null;
"""


class WebDriverError(Exception):
    pass


def xpath_literal(text):
    """The text as an XPath string literal, whatever quotes it holds."""
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    parts = text.split("'")
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in parts) + ")"


class Driver:
    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        if not wait_for_port(self.port, 20):
            self.close()
            raise WebDriverError("WebKitWebDriver did not listen")

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {detail}") from None

    def session(self, binary, args):
        capabilities = {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}},
                          timeout=90)
        return Session(self, value["sessionId"])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def call(self, method, path="", body=None, timeout=60):
        return self.driver.call(method, self.base + path, body, timeout)

    # Script.
    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """Runs the body with `done` (the callback) as its last argument."""
        body = ("const done = arguments[arguments.length - 1];\n" + script)
        return self.call("POST", "/execute/async", {"script": body, "args": list(args)},
                         timeout=timeout + 5)

    def invoke(self, command, args=None):
        """A call through the page bridge: its answer, or {'rejected': text}."""
        return self.execute_async(
            "window.__veskShell.invoke(arguments[0], arguments[1])"
            ".then((value) => done({value}), (text) => done({rejected: String(text)}));",
            command, args or {})

    def wait_for(self, script, *args, timeout=30, what=None):
        """Runs the script until it returns a truthy value, which it returns."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                last = self.execute(script, *args)
            except WebDriverError as error:
                last = error
            else:
                if last:
                    return last
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for {what or script}: last {last!r}")
            time.sleep(0.1)

    # Elements.
    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT]

    def find_xpath(self, xpath):
        value = self.call("POST", "/element", {"using": "xpath", "value": xpath})
        return value[ELEMENT]

    def wait_element(self, css=None, xpath=None, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.find(css) if css is not None else self.find_xpath(xpath)
            except WebDriverError as error:
                if time.monotonic() > deadline:
                    raise WebDriverError(f"no element {css or xpath}: {error}") from None
            time.sleep(0.1)

    def button(self, name, timeout=30, within=None):
        """The enabled, shown button whose accessible name is `name`: its aria-label, else
        its text without the parts hidden from assistive technologies; inside the element
        matching the CSS selector `within` when given."""
        found = self.wait_for(ACCESSIBLE_BUTTON, name, within, timeout=timeout,
                              what=f"a button {name!r}")
        return found[ELEMENT]

    def click(self, element):
        self.call("POST", f"/element/{element}/click", {})

    def click_button(self, name, timeout=30, within=None):
        self.click(self.button(name, timeout, within))

    def type(self, element, text):
        """Types the text into the element. The driver's key events cannot carry characters
        beyond the Basic Multilingual Plane (an emoji): those go in as the text input of the
        focused field, the way an input method commits them."""
        run = ""
        for character in text + "\0":
            if character != "\0" and ord(character) <= 0xFFFF:
                run += character
                continue
            if run:
                self.call("POST", f"/element/{element}/value", {"text": run})
                run = ""
            if character != "\0":
                self.execute("arguments[0].focus();"
                             "document.execCommand('insertText', false, arguments[1]);",
                             {ELEMENT: element}, character)

    def clear(self, element):
        self.call("POST", f"/element/{element}/clear", {})

    def text(self, element):
        return self.call("GET", f"/element/{element}/text")

    def property(self, element, name):
        return self.call("GET", f"/element/{element}/property/{name}")

    # Page and window.
    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def screenshot(self, path):
        data = self.call("GET", "/screenshot")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def delete(self):
        try:
            self.call("DELETE", timeout=20)
        except (WebDriverError, OSError):
            pass
