#!/usr/bin/env python3
"""The real host's page bridge and clipboard over WebDriver (WebKitWebDriver).

    page_bridge_test.py AUTOMATION_PROGRAM CLIPBOARD_READER

Run inside tests/support/headless-session and tests/support/keyring-session,
with Debian's python3 (the clipboard reader needs python3-gi). The browser is
the host's automation program. CLIPBOARD_READER prints the X clipboard's text,
read from outside the program.

The clipboard: the onboarding's "Copier la phrase" copies the recovery phrase
inside its click, while a script of the page, with no click, reads nothing of
it (neither document.execCommand("paste") nor navigator.clipboard.readText()).

Command names and argument texts cross whole: a name holding a NUL or a lone
surrogate is an unknown command, and an argument text with a NUL and more
after its object is refused, instead of being cut short and run.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from webdriver_client import ELEMENT, Driver  # noqa: E402

# Answers [outcome, text] of a call: the bridge's invoke, or a message posted
# straight to the native handler (the page can bypass the bridge). The name and
# the arguments come as JSON texts in ASCII, so that a lone surrogate reaches
# the page as it is and not through the driver's own conversions.
CALL = """
const done = arguments[arguments.length - 1];
const how = arguments[0];
const cmd = JSON.parse(arguments[1]);
const args = JSON.parse(arguments[2]);
const call = how === "invoke"
  ? window.__veskShell.invoke(cmd, args)
  : window.webkit.messageHandlers.vesk.postMessage({ cmd, args });
call.then((value) => done(["resolved", value]),
          (error) => done(["rejected", typeof error === "string" ? error : error.message]));
"""

# The clipboard as a script reads it without a click, in a field it focused.
SCRIPT_PASTE = """
const field = document.createElement("textarea");
document.body.append(field);
field.focus();
let accepted;
try {
  accepted = document.execCommand("paste");
} catch (error) {
  accepted = "threw " + error;
}
const value = field.value;
field.remove();
return [accepted, value];
"""

SCRIPT_READ = """
const done = arguments[arguments.length - 1];
if (!navigator.clipboard || !navigator.clipboard.readText) {
  done(["absent", ""]);
} else {
  const late = setTimeout(() => done(["no answer", ""]), 3000);
  navigator.clipboard.readText().then(
    (text) => { clearTimeout(late); done(["resolved", text]); },
    (error) => { clearTimeout(late); done(["rejected", String(error)]); });
}
"""


def main():
    program, reader = sys.argv[1], sys.argv[2]
    driver = Driver()
    call, check = driver.call, driver.check

    def outside_clipboard():
        read = subprocess.run([sys.executable, reader], capture_output=True, text=True,
                              timeout=20)
        return read.stdout if read.returncode == 0 else f"<reader failed: {read.stderr}>"

    def steps():
        base = driver.session(program, [])

        def script(source, *args):
            return driver.execute(base, source, *args)

        def script_async(source, *args):
            return call("POST", f"{base}/execute/async", {"script": source, "args": list(args)})

        def wait_for(source, seconds=20):
            return driver.wait_for(base, source, seconds)

        def click(selector):
            element = call("POST", f"{base}/element", {"using": "css selector", "value": selector})
            call("POST", f"{base}/element/{element[ELEMENT]}/click", {})

        wait_for("return document.querySelector('.start-card .create-button')")
        click(".create-button")
        phrase = wait_for(
            "const p = document.querySelector('dialog[open] .phrase'); return p && p.textContent")
        check("a phrase of 12 words is drawn", len((phrase or "").split()) == 12, phrase)

        # Clipboard: the copy button copies inside its click.
        click("dialog[open] .phrase + button")
        shown = wait_for("const f = document.querySelector('dialog[open] .ui-feedback');"
                         " return f && f.textContent.trim()")
        check("the page says the phrase was copied",
              shown == "Phrase copiée dans le presse-papiers.", shown)
        copied = outside_clipboard()
        check("the X clipboard holds the phrase", copied == phrase, repr(copied))

        # ...and a script without a click gets none of it.
        pasted = script(SCRIPT_PASTE)
        check("a script's execCommand('paste') gets nothing",
              pasted[1] == "" and pasted[0] is not True, pasted)
        read = script_async(SCRIPT_READ)
        check("a script's clipboard.readText() gets nothing",
              read[0] != "resolved" and phrase not in read[1], read)

        # Command names and argument texts cross whole.
        def answer(how, cmd, args):
            return script_async(CALL, how, json.dumps(cmd), json.dumps(args))

        base_call = answer("invoke", "native_battery_settings", {"open": False})
        check("the command itself answers", base_call == ["resolved", "unsupported"], base_call)
        for name, shown_name, label in [
            ("native_battery_settings\u0000anything", "native_battery_settings\ufffdanything",
             "a name holding a NUL"),
            ("native_battery_settings\udc00", "native_battery_settings\ufffd",
             "a name ending in a lone surrogate"),
            ("\ud800native_battery_settings", "\ufffdnative_battery_settings",
             "a name starting with a lone surrogate"),
        ]:
            for how in ("invoke", "post"):
                args = {"open": False} if how == "invoke" else '{"open":false}'
                got = answer(how, name, args)
                check(f"{label} is an unknown command ({how})",
                      got == ["rejected", f"Command {shown_name} not found"], got)

        got = answer("post", "native_battery_settings", '{"open":false}\u0000 not json')
        check("an argument text with a NUL and more after it is refused",
              got[0] == "rejected"
              and got[1].startswith("invalid args for command `native_battery_settings`: "), got)
        got = answer("post", "native_battery_settings", '{"open":false}\udc00')
        check("an argument text with a lone surrogate is refused", got[0] == "rejected", got)
        call("DELETE", base)

    return driver.run(steps)


if __name__ == "__main__":
    sys.exit(main())
