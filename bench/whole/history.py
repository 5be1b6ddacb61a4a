"""The history mode of the whole-program benchmark (whole_bench.py --history): the
program's costs with a stored history of 1,000, 10,000 and 100,000 messages, in one
conversation ("one") and spread over 500 contacts ("spread").

Each store belongs to a fresh user who is onboarded through the screens, with the
loopback test relay configured and the relay's sender as the contact "Arriéré". The
program is then stopped and the history written straight into the user's store by
vesk_history_fill (bench/support/history.cpp) with the store's own operations, as the
poll loop and the sending path write them: one message in three sent by the user, the
others received, a minute apart, every conversation read (the notification rows
suppressed, as for messages that arrived in the open conversation). Taking 100,000
messages through the relay's backlog and the poll loop would take longer than the
rest of the run together, and the fill gives every size the same records.

Each run starts the program (vesk_messenger_calls: the program open to WebDriver with
a log of the page's calls on its bridge) on the filled store and measures, page-side
(performance.now()) unless said otherwise:
- idle on the workspace: processor seconds of the process tree (user and system,
  /proc/PID/stat) and bytes written (write_bytes of /proc/PID/io) over --measure
  seconds (20 by default) of idleness, scaled to a minute; the private dirty memory of
  the tree at the end; the page's bridge calls in that time;
- with 500 contacts, long tasks on the refreshes of an idle workspace, which change
  nothing: PerformanceObserver "longtask" entries where WebKit has them, and the gaps
  of a 5 ms timer chain over 50 ms (a task that held the page's thread that long),
  over 12 s (two or three polls of the loop);
- opening the chat: from the click on the conversation on the home screen to the
  frame after the bubble of its last message is on screen;
- idle with the chat open: as on the workspace; its dirty memory is the chat's;
- --rounds rounds of: sending (the click on "Envoyer le message" to the frame after
  the own bubble shows), then receiving one message (deposited on the relay, then the
  poll loop woken: from the wake to the frame after its bubble shows, and from the
  host's first reception event to it), with the page's bridge calls from the wake
  until none came for 1.5 s (an idle poll of the loop may fall in that time);
- the snapshot round trip of that store once changed: the benchmark, past the call
  log, writes the settings back as they are (the store's revision goes up, nothing
  else changes), then times a snapshot call to the host's answer and the answer's
  parse in the page (the median of three); beside it the core's own snapshot and JSON
  text of the store, timed by vesk_history_fill.

Goals, as ratios of this run's medians: opening the chat, idle processor time, idle
bytes written and the chat's memory at 100,000 messages within 1.5 times their value
at 1,000; sending and receiving at 100,000 within one snapshot round trip of that
store plus 1.5 times their value at 1,000; with 500 contacts no long task over 50 ms
on an idle refresh.
"""
import json
import os
import statistics
import subprocess
import time

import screens
from instance import Instance
from processes import counters, memory, spent

PEER = "Arriéré"
WINDOW_CLASS = "org.vesk.messenger"
RECEIVED = "message 1 of the backlog"
LAYOUTS = {"one": 1, "spread": 500}
LONG_TASK_WINDOW = 12

# Records the host's reception events with the page's clock.
LISTEN = """
window.__benchEvents = [];
Promise.all(['vesk-reception', 'vesk-reception-event', 'vesk-reception-status'].map((name) =>
  window.__veskShell.listen(name, () => window.__benchEvents.push([name, performance.now()]))))
  .then(() => done(true), (error) => done(String(error)));
"""

# The history's last bubbles, newest first, each with its text without the prefix for
# screen readers and whether it is on screen in the history; and a wait that looks at
# every frame and settles on the frame after the test held.
BUBBLE = """
const history = () => document.querySelector('[aria-label="Historique des messages"]');
const lastMessages = (count) => {
  const out = [];
  for (let row = history()?.lastElementChild; row && out.length < count;
       row = row.previousElementSibling) {
    if (row.classList.contains('message')) out.push(row.querySelector('.message-bubble'));
  }
  return out;
};
const bubbleText = (bubble) => [...bubble.childNodes]
  .filter((node) => !node.classList?.contains('sr-only')).map((node) => node.textContent).join('');
const onScreen = (element) => {
  const box = element.getBoundingClientRect();
  const view = history().getBoundingClientRect();
  return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
};
const whenShown = (test, started, finish) => {
  const look = () => {
    if (history() && test()) {
      requestAnimationFrame(() => finish(performance.now() - started));
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);
};
"""

# Clicks the peer's conversation on the home screen; resolves when its last message shows.
OPEN_CHAT = BUBBLE + """
const [name] = arguments;
const item = [...document.querySelectorAll('.conversation-item')].find((entry) =>
  entry.querySelector('.conversation-name')?.textContent.trim() === name);
if (!item) {
  done({error: 'no conversation of ' + name + ' on the home screen'});
} else {
  const last = item.querySelector('.conversation-preview').textContent;
  const started = performance.now();
  item.querySelector('.conversation-open').click();
  whenShown(() => lastMessages(1).some((b) => bubbleText(b) === last && onScreen(b)),
            started, (ms) => done({ms}));
}
"""

# Clicks "Envoyer le message" with the draft typed; resolves when the own bubble shows.
SEND = BUBBLE + """
const [text] = arguments;
const button = document.querySelector('button[aria-label="Envoyer le message"]');
const started = performance.now();
button.click();
whenShown(() => lastMessages(3).some((b) => bubbleText(b) === text && onScreen(b)),
          started, (ms) => done({ms}));
"""

# Wakes the poll loop past the call log; resolves when a new bubble of the received text
# is the last of the history and on screen.
RECEIVE = BUBBLE + """
const [generation, text] = arguments;
const before = lastMessages(1)[0];
const started = performance.now();
const finish = (ms) => {
  const events = window.__benchEvents.filter(([, at]) => at >= started);
  done({ms, fromEvent: events.length ? performance.now() - events[0][1] : null, started});
};
window.__benchCalls.post({cmd: 'native_reception_wake',
                          args: JSON.stringify({expectedGeneration: generation})})
  .catch((error) => done({error: String(error)}));
whenShown(() => {
  const [last] = lastMessages(1);
  return last && last !== before && bubbleText(last) === text && onScreen(last);
}, started, finish);
"""

# The snapshot round trip of a changed store, past the call log: the settings written
# back as they are (which raises the store's revision and changes nothing else), then
# the host's answer to a snapshot and its parse.
SNAPSHOT = """
const [generation] = arguments;
const post = (command) => window.__benchCalls.post({cmd: 'native_repository',
  args: JSON.stringify({command, expectedGeneration: generation})});
const settingsOf = (answer) => answer?.settings ?? answer?.snapshot?.settings ??
  answer?.value?.settings ?? answer?.value?.snapshot?.settings;
(async () => {
  const current = JSON.parse(await post({operation: 'snapshot'}));
  const settings = settingsOf(current);
  if (!settings) throw new Error('no settings in ' + Object.keys(current ?? {}));
  await post({operation: 'updateSettings', settings});
  const started = performance.now();
  const text = await post({operation: 'snapshot'});
  const answered = performance.now();
  JSON.parse(text);
  done({answer: answered - started, parse: performance.now() - answered, bytes: text.length});
})().catch((error) => done({error: String(error)}));
"""

# Long tasks while the page is left alone: the observer's entries and a timer chain's gaps.
WATCH_START = """
const watch = {gaps: [], entries: [], last: performance.now(), on: true,
               longtask: (PerformanceObserver.supportedEntryTypes || []).includes('longtask')};
const tick = () => {
  const now = performance.now();
  if (now - watch.last > 50) watch.gaps.push(Math.round(now - watch.last));
  watch.last = now;
  if (watch.on) setTimeout(tick, 5);
};
setTimeout(tick, 5);
if (watch.longtask) {
  watch.observer = new PerformanceObserver((list) =>
    list.getEntries().forEach((entry) => watch.entries.push(Math.round(entry.duration))));
  watch.observer.observe({entryTypes: ['longtask']});
}
window.__benchWatch = watch;
return watch.longtask;
"""
WATCH_STOP = """
const watch = window.__benchWatch;
watch.on = false;
if (watch.observer) watch.observer.disconnect();
return {gaps: watch.gaps, entries: watch.entries, longtask: watch.longtask};
"""

TAKE_CALLS = "return window.__benchCalls.take();"


def fail_on(result, what):
    if isinstance(result, dict) and "error" in result:
        raise RuntimeError(f"{what}: {result['error']}")
    return result


class Store:
    """One user with a filled history."""

    def __init__(self, size, layout, root, build, tools, relay):
        self.size = size
        self.layout = layout
        self.tools = tools
        self.user = Instance(f"history-{layout}-{size}", root)
        self.user.install_desktop_entry(build)
        self.sender = relay.ask("sender").split()
        session = self.user.start(tools["program"])
        screens.wait_loaded(session)
        screens.onboard(session)
        screens.dismiss_notification_explanation(session)
        screens.open_settings(session)
        self.keys = screens.own_keys(session)
        screens.configure_relays(session, [relay.address])
        screens.back_home(session)
        screens.add_contact_by_keys(session, PEER, *self.sender)
        identity = session.invoke("native_repository",
                                  {"command": {"operation": "publicIdentity"}})
        self.generation = identity["value"]["generation"]
        self.user.stop()
        database = None
        for directory, _, files in os.walk(self.user.data_home):
            if "vesk-client.db" in files:
                database = os.path.join(directory, "vesk-client.db")
        if database is None:
            raise RuntimeError(f"no store under {self.user.data_home}")
        output = subprocess.run(
            [tools["fill"], database, str(size), str(LAYOUTS[layout]), self.sender[0]],
            check=True, capture_output=True, text=True).stdout.split("\n")
        filled = output[0].split()
        snapshot = output[1].split()
        self.fill_seconds = float(filled[3])
        self.core_snapshot = {"bytes": int(snapshot[1]), "ms": float(snapshot[2])}


def settle_calls(session, quiet=1.5, limit=15):
    """The page's answered calls until none came and none was waiting for `quiet` s
    (at most `limit` s)."""
    calls = []
    deadline = time.monotonic() + limit
    last = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.25)
        taken = session.execute(TAKE_CALLS)
        calls.extend(taken["answered"])
        if taken["answered"] or taken["pending"]:
            last = time.monotonic()
        elif time.monotonic() - last >= quiet:
            break
    return calls


def take_calls(session):
    return session.execute(TAKE_CALLS)["answered"]


def idle(user, seconds):
    before = counters(user.pid)
    started = time.monotonic()
    time.sleep(seconds)
    after = counters(user.pid)
    elapsed = time.monotonic() - started
    cpu, written = spent(before, after)
    taken = memory(user.pid)
    return {"cpu": cpu * 60 / elapsed, "written": written * 60 / elapsed,
            "dirty": taken["dirty"], "pss": taken["pss"]}


def calls_summary(calls):
    """"name: count (median ms, median bytes)" of each command and operation."""
    groups = {}
    for call in calls:
        name = call["cmd"] + (f"/{call['op']}" if call.get("op") else "")
        groups.setdefault(name, []).append(call)
    parts = []
    for name, group in sorted(groups.items()):
        times = [c["ms"] for c in group if c["ms"] is not None]
        sizes = [c["bytes"] for c in group if c["bytes"] is not None]
        parts.append(f"{name} x{len(group)} ({statistics.median(times):.1f} ms, "
                     f"{statistics.median(sizes) / 1e6:.2f} MB)" if times and sizes
                     else f"{name} x{len(group)}")
    return ", ".join(parts)


def measure_run(store, tools, x11_window, args, relay):
    """One start of the program on the store: the figures of the module's docstring."""
    user = store.user
    session = user.start(tools["program"])
    figures = {}
    try:
        screens.wait_loaded(session, timeout=240)
        screens.dismiss_notification_explanation(session)
        session.call("POST", "/timeouts", {"script": 240_000})
        subprocess.run([x11_window, "focus", str(user.pid), WINDOW_CLASS], check=True)
        listening = session.execute_async(LISTEN)
        if listening is not True:
            raise RuntimeError(f"cannot listen to the host's events: {listening}")
        time.sleep(args.settle)
        session.execute(TAKE_CALLS)
        figures["workspace"] = idle(user, args.measure)
        figures["workspace_calls"] = take_calls(session)
        if LAYOUTS[store.layout] > 1:
            session.execute(WATCH_START)
            time.sleep(LONG_TASK_WINDOW)
            figures["long_tasks"] = session.execute(WATCH_STOP)
            figures["long_task_calls"] = take_calls(session)
        opened = fail_on(session.execute_async(OPEN_CHAT, PEER, timeout=240), "opening the chat")
        figures["open"] = opened["ms"]
        time.sleep(args.settle)
        session.execute(TAKE_CALLS)
        figures["chat"] = idle(user, args.measure)
        figures["chat_calls"] = take_calls(session)
        figures["send"] = []
        figures["receive"] = []
        figures["receive_from_event"] = []
        figures["receive_calls"] = []
        for index in range(args.rounds):
            text = f"envoi {index + 1} à {time.time():.3f}"
            field = session.wait_element(css="#message-draft")
            session.type(field, text)
            sent = fail_on(session.execute_async(SEND, text, timeout=240), "sending")
            figures["send"].append(sent["ms"])
            settle_calls(session)
            # Just after a run of the poll loop ended, it waits its 5 s: the wake below
            # then starts the next run at once.
            session.execute("window.__benchEvents.length = 0;")
            session.wait_for("return window.__benchEvents.some(([name]) =>"
                             " name === 'vesk-reception')", timeout=60, what="a reception run")
            session.execute(TAKE_CALLS)
            relay.ask(f"backlog {store.keys[0]} {store.keys[1]} 1")
            received = fail_on(session.execute_async(RECEIVE, store.generation, RECEIVED,
                                                     timeout=240), "receiving")
            figures["receive"].append(received["ms"])
            figures["receive_from_event"].append(received["fromEvent"])
            figures["receive_calls"].append(
                [c for c in settle_calls(session) if c["at"] >= received["started"]])
        own = [fail_on(session.execute_async(SNAPSHOT, store.generation, timeout=240),
                       "the snapshot") for _ in range(3)]
        figures["snapshot_parse"] = statistics.median(o["parse"] for o in own)
        figures["snapshot_answer"] = statistics.median(o["answer"] for o in own)
        figures["snapshot_bytes"] = own[0]["bytes"]
        figures["round_trip"] = statistics.median(o["answer"] + o["parse"] for o in own)
    finally:
        user.stop()
    return figures


def print_run(figures):
    w, c = figures["workspace"], figures["chat"]
    print(f"    workspace idle: {w['cpu']:.2f} s CPU/min, {w['written'] / 1024:.0f} KiB/min "
          f"written, dirty {w['dirty']:.1f} MiB; calls: "
          f"{calls_summary(figures['workspace_calls']) or 'none'}")
    if "long_tasks" in figures:
        tasks = figures["long_tasks"]
        print(f"    long tasks on idle refreshes: timer gaps {tasks['gaps'] or 'none'}"
              + (f", observer {tasks['entries'] or 'none'}" if tasks["longtask"]
                 else " (no longtask entries in this WebKit)")
              + f"; calls: {calls_summary(figures['long_task_calls']) or 'none'}")
    print(f"    open chat {figures['open']:.0f} ms; chat idle: {c['cpu']:.2f} s CPU/min, "
          f"{c['written'] / 1024:.0f} KiB/min written, dirty {c['dirty']:.1f} MiB; calls: "
          f"{calls_summary(figures['chat_calls']) or 'none'}")
    print("    send " + ", ".join(f"{ms:.0f}" for ms in figures["send"]) + " ms; receive "
          + ", ".join(f"{ms:.0f}" for ms in figures["receive"]) + " ms (from the host's event "
          + ", ".join("-" if ms is None else f"{ms:.0f}" for ms in figures["receive_from_event"])
          + " ms)")
    for calls in figures["receive_calls"]:
        print(f"    calls for one received message: {len(calls)}: {calls_summary(calls)}")
    print(f"    snapshot round trip of the changed store {figures['round_trip']:.0f} ms (host "
          f"and bridge {figures['snapshot_answer']:.0f} ms, page parse "
          f"{figures['snapshot_parse']:.0f} ms of {figures['snapshot_bytes'] / 1e6:.2f} MB)",
          flush=True)


def summary(store, runs):
    median = statistics.median
    flat = lambda key: [v for r in runs for v in r[key]]  # noqa: E731
    calls = [len(c) for r in runs for c in r["receive_calls"]]
    snapshot_calls = [sum(1 for x in c if x.get("op") == "snapshot")
                      for r in runs for c in r["receive_calls"]]
    gaps = [g for r in runs if "long_tasks" in r for g in r["long_tasks"]["gaps"]]
    entries = [g for r in runs if "long_tasks" in r for g in r["long_tasks"]["entries"]]
    return {
        "size": store.size, "layout": store.layout,
        "send": median(flat("send")), "receive": median(flat("receive")),
        "open": median(r["open"] for r in runs),
        "cpu_workspace": median(r["workspace"]["cpu"] for r in runs),
        "cpu_chat": median(r["chat"]["cpu"] for r in runs),
        "written_workspace": median(r["workspace"]["written"] for r in runs),
        "written_chat": median(r["chat"]["written"] for r in runs),
        "dirty_workspace": median(r["workspace"]["dirty"] for r in runs),
        "dirty_chat": median(r["chat"]["dirty"] for r in runs),
        "calls": median(calls), "snapshot_calls": median(snapshot_calls),
        "round_trip": median(r["round_trip"] for r in runs),
        "snapshot_mb": store.core_snapshot["bytes"] / 1e6,
        "core_snapshot": store.core_snapshot["ms"],
        "long_task": max(gaps + entries) if LAYOUTS[store.layout] > 1 and (gaps or entries)
        else (0 if LAYOUTS[store.layout] > 1 else None),
    }


ROWS = [
    ("send to own bubble (ms)", "send", "{:.0f}"),
    ("received message to bubble (ms)", "receive", "{:.0f}"),
    ("open the chat (ms)", "open", "{:.0f}"),
    ("idle CPU, workspace (s/min)", "cpu_workspace", "{:.2f}"),
    ("idle CPU, chat open (s/min)", "cpu_chat", "{:.2f}"),
    ("idle written, workspace (KiB/min)", "written_workspace", "{:.0f}", 1 / 1024),
    ("idle written, chat open (KiB/min)", "written_chat", "{:.0f}", 1 / 1024),
    ("private dirty, workspace (MiB)", "dirty_workspace", "{:.0f}"),
    ("private dirty, chat open (MiB)", "dirty_chat", "{:.0f}"),
    ("bridge calls per received message", "calls", "{:.0f}"),
    ("  of them snapshots", "snapshot_calls", "{:.0f}"),
    ("snapshot round trip (ms)", "round_trip", "{:.0f}"),
    ("core snapshot + text (ms)", "core_snapshot", "{:.0f}"),
    ("snapshot text (MB)", "snapshot_mb", "{:.2f}"),
    ("longest task, idle refresh (ms)", "long_task", "{:.0f}"),
]


def print_table(results):
    print("medians")
    for layout in LAYOUTS:
        columns = [r for r in results if r["layout"] == layout]
        if not columns:
            continue
        head = f"  {layout} conversation" if layout == "one" else \
            f"  spread over {LAYOUTS[layout]} contacts"
        print(f"{head:<38}" + "".join(f"{c['size']:>12,}" for c in columns))
        for row in ROWS:
            label, key, form = row[:3]
            scale = row[3] if len(row) > 3 else 1
            cells = ["-" if c[key] is None else form.format(c[key] * scale) for c in columns]
            print(f"    {label:<34}" + "".join(f"{cell:>12}" for cell in cells))


def goals(results):
    lines = []
    met = lambda ok: "met" if ok else "missed"  # noqa: E731
    for layout in LAYOUTS:
        by_size = {r["size"]: r for r in results if r["layout"] == layout}
        small = by_size[min(by_size)] if by_size else None
        large = by_size[max(by_size)] if by_size else None
        if small and large and small is not large:
            # The goals hold 100,000 against 1,000; other sizes show the trend only.
            sizes = f"{large['size'] // 1000}k/{small['size'] // 1000}k"
            at = f"{large['size'] // 1000}k"
            if (small["size"], large["size"]) != (1000, 100000):
                lines.append(f"{layout}: sizes {sizes} measured; the goals are set for 100k/1k")
            for label, key in (("open the chat", "open"), ("idle CPU, workspace", "cpu_workspace"),
                               ("idle CPU, chat open", "cpu_chat"),
                               ("idle written, workspace", "written_workspace"),
                               ("idle written, chat open", "written_chat"),
                               ("chat's memory", "dirty_chat")):
                # Nothing written at all at both sizes is flat.
                ratio = large[key] / small[key] if small[key] else (
                    1.0 if not large[key] else float("inf"))
                lines.append(f"{layout}: {label} {sizes} {ratio:.2f} (goal <= 1.5) "
                             f"{met(ratio <= 1.5)}")
            for label, key in (("send", "send"), ("receive", "receive")):
                bound = large["round_trip"] + 1.5 * small[key]
                lines.append(f"{layout}: {label} at {at} {large[key]:.0f} ms (goal <= round trip "
                             f"{large['round_trip']:.0f} + 1.5 x {small[key]:.0f} = {bound:.0f} ms)"
                             f" {met(large[key] <= bound)}")
        elif by_size:
            lines.append(f"{layout}: the ratio goals need two sizes")
        if LAYOUTS[layout] > 1:
            for size, result in sorted(by_size.items()):
                lines.append(f"{layout}: longest task on an idle refresh at {size:,} "
                             f"{result['long_task']:.0f} ms (goal <= 50) "
                             f"{met(result['long_task'] <= 50)}")
    print("goals:")
    for line in lines:
        print("  " + line)


def run(args, build, root, relay):
    tools = {"program": os.path.join(build, "bench", "whole", "vesk_messenger_calls"),
             "fill": os.path.join(build, "bench", "whole", "vesk_history_fill")}
    x11_window = os.path.join(build, "tests", "x11_window")
    results = []
    for layout in args.layouts:
        for size in args.sizes:
            print(f"{size:,} messages, {layout} ({LAYOUTS[layout]} contact(s)): filling",
                  flush=True)
            store = Store(size, layout, root, build, tools, relay)
            print(f"  filled in {store.fill_seconds:.0f} s; the core's snapshot "
                  f"{store.core_snapshot['bytes'] / 1e6:.2f} MB in "
                  f"{store.core_snapshot['ms']:.0f} ms", flush=True)
            runs = []
            for index in range(args.runs):
                print(f"  run {index + 1}", flush=True)
                runs.append(measure_run(store, tools, x11_window, args, relay))
                print_run(runs[-1])
            results.append(summary(store, runs))
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(results, f, indent=1)
    print_table(results)
    goals(results)
    return 0
