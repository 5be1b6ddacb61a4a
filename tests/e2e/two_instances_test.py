#!/usr/bin/python3
"""Two users of the whole program, end to end in the real web view.

    two_instances_test.py --build DIR --program vesk-messenger-automation
        --relay vesk_test_relay --x11-window x11_window --artifacts DIR

Run inside tests/support/headless-session (a private X server and session
bus). On that bus the test starts what a desktop gives the program: an
unlocked gnome-keyring, a notification server (dbusmock, advertising body
markup and actions) and a StatusNotifierWatcher; on loopback, two test relays.
Users A and B each have a private HOME with XDG directories and the desktop
entry installed with `cmake --install`; each runs the program built with
automation allowed as the browser of a WebKitWebDriver session.

The scenario: both create an identity through the onboarding, read their keys
in the settings, configure the two relays and add each other by typed keys;
A writes "Bonjour 👋" and B's list shows it without any action; B was notified
once, with the title and body of its notification setting; a click on the
notification (ActionInvoked) brings B's hidden window forward with the
conversation open, and the badge follows the unread count; B answers and A
reads it; closing A's window hides it while the watcher holds the tray;
"Quitter Vesk" through the watcher ends A with status 0; A started again shows
the conversation. Screenshots of every window end up in the artifacts
directory. Prints one PASS or FAIL line per check.
"""
import argparse
import configparser
import os
import subprocess
import sys
import time
import traceback
from xml.sax.saxutils import unescape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "e2e"))
import desktop  # noqa: E402
import screens  # noqa: E402
from instance import Instance  # noqa: E402
from relay import Relay  # noqa: E402

HELLO = "Bonjour 👋"
ANSWER = "Salut Alice, bien reçu <3 & à bientôt"
# What B calls A: the title of B's notification is this name, trimmed.
NAME_OF_A = "  Alice & <Co>  "
NAME_OF_B = "Bob"
# Both show the sender's name and the beginning of the message; A's shows
# B's answer, whose markup characters the body must escape.
NOTIFICATION_LEVEL = "preview"
# The screen of tests/e2e/CMakeLists.txt holds both 800x600 windows side by side.
B_LEFT = 860
CAPABILITIES = ["body", "body-markup", "actions"]


class Run:
    def __init__(self, artifacts):
        self.failures = []
        self.artifacts = artifacts

    def check(self, name, ok, detail=""):
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            self.failures.append(name)
        return ok

    def step(self, name):
        print(f"-- {name}", flush=True)


def body_shows(body, text):
    """Whether a server shows the body as the text: a server that advertises body markup
    reads it as markup, so the body must be the text escaped (no raw "<" or "&")."""
    if "body-markup" not in CAPABILITIES:
        return body == text
    entities = {"&apos;": "'", "&quot;": '"', "&#39;": "'"}
    bare = body.replace("&amp;", "").replace("&lt;", "").replace("&gt;", "")
    for entity in entities:
        bare = bare.replace(entity, "")
    return "<" not in body and "&" not in bare and unescape(body, entities) == text


def window_state(tool, pid, window_class):
    """(viewable, focused) of the process's main window, or None without one."""
    result = subprocess.run([tool, "state", str(pid), window_class], capture_output=True,
                            text=True)
    lines = result.stdout.split()
    if result.returncode != 0 or len(lines) < 3:
        return None
    return lines[1] == "viewable", lines[2] == "focused"


def focus(tool, instance, window_class):
    """A click into the window: the window manager raises it and gives it the focus."""
    subprocess.run([tool, "focus", str(instance.pid), window_class], check=True)
    wait(lambda: (window_state(tool, instance.pid, window_class) or (False, False))[1], 20,
         f"the focus on {instance.name}'s window")


def wait(predicate, timeout, what):
    return desktop.wait_until(predicate, timeout, what)


def scenario(run, args, root, bus, notifications, watcher, relays):
    a = Instance("A", root)
    b = Instance("B", root)
    run.instances = (a, b)

    run.step("the desktop entry, installed for each user")
    entry_path = a.install_desktop_entry(args.build)
    b.install_desktop_entry(args.build)
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(entry_path, encoding="utf-8")
    fields = entry["Desktop Entry"]
    run.check("the entry names the program", fields.get("Name") == "Vesk Messenger"
              and fields.get("Icon") == "org.vesk.messenger"
              and fields.get("Categories") == "Network;InstantMessaging;", dict(fields))
    run.check("the entry has a French and an English comment",
              bool(fields.get("Comment")) and bool(fields.get("Comment[fr]")), dict(fields))
    validation = subprocess.run(["desktop-file-validate", entry_path], capture_output=True,
                                text=True)
    run.check("desktop-file-validate accepts the entry", validation.returncode == 0,
              validation.stdout + validation.stderr)
    window_class = fields.get("StartupWMClass", "")
    icon = os.path.join(a.data_home, "icons", "hicolor", "256x256", "apps",
                        "org.vesk.messenger.png")
    run.check("the icons are in the hicolor theme", os.path.isfile(icon), icon)

    run.step("both start and create an identity through the onboarding")
    sa = a.start(args.program)
    sb = b.start(args.program)
    for who, s in (("A", sa), ("B", sb)):
        run.check(f"{who}: the page is ours", s.url() == "vesk://app/index.html", s.url())
        run.check(f"{who}: the first start shows the onboarding",
                  screens.wait_loaded(s) == "onboarding")
    # Side by side on the display (the test's screen is wide enough for both).
    subprocess.run([args.x11_window, "move", str(b.pid), window_class, str(B_LEFT), "0"])
    run.window_class = window_class
    for who, instance in (("A", a), ("B", b)):
        state = window_state(args.x11_window, instance.pid, window_class)
        run.check(f"{who}: the window's class is the entry's StartupWMClass {window_class!r}",
                  state is not None and state[0], state)
    for who, instance in (("A", a), ("B", b)):
        watcher.item_of(bus, instance.pid)
        run.check(f"{who}: the tray item is registered with the watcher", True)
    phrases = {}
    for who, s in (("A", sa), ("B", sb)):
        phrases[who] = screens.onboard(s)
        run.check(f"{who}: a phrase of 12 words", len(phrases[who].split()) == 12, phrases[who])
        screens.dismiss_notification_explanation(s)

    run.step("keys read in the settings, relays configured there")
    keys = {}
    for who, s in (("A", sa), ("B", sb)):
        screens.open_settings(s)
        keys[who] = screens.own_keys(s)
        run.check(f"{who}: two keys of 43 characters",
                  all(len(key) == 43 for key in keys[who]), keys[who])
        screens.configure_relays(s, relays)
        screens.choose_notification_content(s, NOTIFICATION_LEVEL)
        screens.back_home(s)
    run.check("the two identities differ", keys["A"] != keys["B"])

    run.step("each adds the other by the typed keys")
    screens.add_contact_by_keys(sa, NAME_OF_B, *keys["B"])
    screens.add_contact_by_keys(sb, NAME_OF_A, *keys["A"])
    screens.show_tab(sb, "Conversations")

    run.step("A writes, B's list shows it without any action")
    focus(args.x11_window, a, window_class)
    screens.open_chat_with(sa, NAME_OF_B)
    screens.send(sa, HELLO)
    started = time.monotonic()
    seen = screens.wait_conversation(sb, "preview", HELLO, timeout=90)
    run.check("B's list shows the message under A's name",
              seen["name"] == NAME_OF_A.strip() and seen["unread"] == 1, seen)
    print(f"   (arrived after {time.monotonic() - started:.1f} s)")

    run.step("B was notified once")
    wait(notifications.calls, 30, "a notification")
    run.check("B's badge counts one unread message",
              wait(lambda: desktop.launcher_badge(bus, b.pid) == (1, True), 30,
                   "B's badge at 1") is True)
    run.check("A's badge shows nothing", desktop.launcher_badge(bus, a.pid) == (0, False),
              desktop.launcher_badge(bus, a.pid))
    calls = notifications.calls()
    run.check("exactly one notification", len(calls) == 1, calls)
    note = calls[0]
    run.check("its title is B's name for A, trimmed", note["summary"] == NAME_OF_A.strip(),
              note["summary"])
    run.check("its body is the message, escaped for a server with markup",
              body_shows(note["body"], HELLO), note["body"])
    run.check("it names the program and its desktop entry",
              note["app_name"] == "Vesk Messenger"
              and note["hints"].get("desktop-entry") == "org.vesk.messenger", note)
    run.check("a click on it is an action", "default" in note["actions"][::2], note["actions"])

    run.step("B's window closed; the click on the notification brings it forward")
    subprocess.run([args.x11_window, "close", str(b.pid), window_class], check=True)
    wait(lambda: window_state(args.x11_window, b.pid, window_class) == (False, False), 20,
         "B's window hidden")
    run.check("B's window is hidden and B still runs", b.running())
    notifications.invoke_action(notifications.ids()[0])
    state = wait(lambda: (window_state(args.x11_window, b.pid, window_class) or (False,))[0]
                 and window_state(args.x11_window, b.pid, window_class), 20,
                 "B's window shown")
    run.check("B's window is shown again", state[0], state)
    title = screens.wait_chat_open(sb)
    run.check("with the conversation with A open", title == f"Conversation avec {NAME_OF_A.strip()}",
              title)
    screens.wait_bubble(sb, HELLO)
    run.check("B's window has the focus", sb.wait_for(
        "return document.hasFocus() && document.visibilityState === 'visible'", timeout=20,
        what="B's focus") is True)
    run.check("B's badge is cleared once the conversation is read",
              wait(lambda: desktop.launcher_badge(bus, b.pid) == (0, False), 30,
                   "B's badge cleared") is True)

    run.step("B answers; A, back on its list, reads it")
    screens.back_home(sa)
    screens.show_tab(sa, "Conversations")
    screens.send(sb, ANSWER)
    listed = screens.wait_conversation(sa, "preview", ANSWER, timeout=90)
    run.check("A's list shows the answer, unread, without any action",
              listed["name"] == NAME_OF_B and listed["unread"] == 1, listed)
    calls = wait(lambda: len(notifications.calls()) >= 2 and notifications.calls(), 30,
                 "A's notification")
    run.check("A was notified once, under B's name", len(calls) == 2
              and calls[1]["summary"] == NAME_OF_B, calls)
    run.check("with the answer as its body, markup characters escaped",
              body_shows(calls[1]["body"], ANSWER), calls[1]["body"])
    run.check("A's badge counts one unread message",
              wait(lambda: desktop.launcher_badge(bus, a.pid) == (1, True), 30,
                   "A's badge at 1") is True)
    focus(args.x11_window, a, window_class)
    screens.open_chat_with(sa, NAME_OF_B)
    screens.wait_bubble(sa, ANSWER)
    run.check("A's conversation shows both messages", screens.bubbles(sa) == [HELLO, ANSWER],
              screens.bubbles(sa))
    run.check("A's badge is cleared once read",
              wait(lambda: desktop.launcher_badge(bus, a.pid) == (0, False), 30,
                   "A's badge cleared") is True)
    run.check("B, the sender, was not notified again",
              [c["summary"] for c in notifications.calls()].count(NAME_OF_A.strip()) == 1,
              notifications.calls())

    run.step("closing A's window hides it while the watcher holds the tray")
    subprocess.run([args.x11_window, "close", str(a.pid), window_class], check=True)
    wait(lambda: window_state(args.x11_window, a.pid, window_class) == (False, False), 20,
         "A's window hidden")
    run.check("A still runs with its window hidden", a.running())
    run.check("A's page knows it is hidden",
              sa.wait_for("return document.visibilityState === 'hidden'", timeout=20,
                          what="A's page hidden") is True)

    run.step("\"Quitter Vesk\" through the watcher ends A")
    item = watcher.item_of(bus, a.pid)
    _, menu = watcher.menu(bus, item)
    run.check("A's tray menu", sorted(menu) == ["Ouvrir Vesk", "Quitter Vesk"], menu)
    watcher.click(bus, item, "Quitter Vesk")
    status = a.wait_exit(30)
    run.check("A ended with status 0", status == 0, status)
    a.stop()

    run.step("A started again shows the conversation")
    sa = a.start(args.program)
    run.check("A's second start shows the workspace", screens.wait_loaded(sa) == "workspace")
    listed = screens.wait_conversation(sa, "name", NAME_OF_B)
    run.check("the conversation with B is listed with the last message",
              listed["preview"] == ANSWER, listed)
    screens.open_settings(sa)
    run.check("the same identity (the keyring kept its keys)", screens.own_keys(sa) == keys["A"])
    screens.back_home(sa)
    screens.open_chat_with(sa, NAME_OF_B)
    screens.wait_bubble(sa, ANSWER)
    run.check("both messages are there, in order", screens.bubbles(sa) == [HELLO, ANSWER],
              screens.bubbles(sa))


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "program", "relay", "x11-window", "artifacts"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    headless = os.environ.get("VESK_HEADLESS_ROOT")
    if not headless:
        print("two_instances_test: run it inside tests/support/headless-session", flush=True)
        return 2
    root = os.path.join(headless, "e2e")
    os.makedirs(root, exist_ok=True)
    os.makedirs(args.artifacts, exist_ok=True)
    for old in os.listdir(args.artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artifacts, old))
    run = Run(args.artifacts)
    run.instances = ()

    def screenshot(instance, who):
        """The window as the display shows it (WebDriver's screenshots of these pages
        can stall until the page draws again, so the test takes them from the X server)."""
        path = os.path.join(args.artifacts, f"{who}.png")
        state = subprocess.run([args.x11_window, "state", str(instance.pid),
                                getattr(run, "window_class", "org.vesk.messenger")],
                               capture_output=True, text=True).stdout.split()
        if not state or state[1] != "viewable":
            print(f"   no screenshot of {who}: no window on the display", flush=True)
            return
        subprocess.run(["import", "-window", state[0], path], timeout=30)
        print(f"   screenshot {path}", flush=True)

    services = []
    log = open(os.path.join(root, "services.log"), "ab")
    try:
        session = desktop.Desktop(root, CAPABILITIES)
        services.append(session)
        for _ in range(2):
            services.append(Relay(args.relay, log))
        scenario(run, args, root, session.bus, session.notifications, session.watcher,
                 [relay.address for relay in services[1:]])
    except Exception:
        traceback.print_exc()
        run.check("the scenario ran to its end", False, "see the trace above")
    finally:
        try:
            subprocess.run(["import", "-window", "root",
                            os.path.join(args.artifacts, "display.png")], timeout=30)
        except Exception as error:
            print(f"   no screenshot of the display: {error}")
        for instance in run.instances:
            if instance.running():
                screenshot(instance, instance.name)
            instance.stop()
        for service in reversed(services):
            service.close()
        log.close()
    print(f"two instances: {len(run.failures)} failed", flush=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
