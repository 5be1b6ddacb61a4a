#!/usr/bin/python3
"""Whole-program benchmarks, each as a ratio to the same work of the bare core or
of a bare web view measured in the same run. Run it inside
tests/support/headless-session on a release build with benchmarks:

    tests/support/headless-session -- /usr/bin/python3 bench/whole/whole_bench.py \\
        --build build/release [--runs 7] [--rounds 5] [--ingest-only | --memory] [--idle 3]
    ... whole_bench.py --build build/release --history [--quick] [--sizes 1000,10000,100000]
        [--layouts one,spread] [--runs 3] [--rounds 3] [--measure 20] [--json FILE]

--ingest-only gives only the backlog ingest and the idle memory of its chat;
--memory gives only the memory figures (no core rounds, no start-up times);
--idle sets the seconds of idleness before memory is read (WebKit's own memory
checks, which free what the web process holds without need, come every 30 s).

--history measures the program with stored histories instead (history.py says
what and how): sending, receiving and opening the chat, idle processor time,
bytes written and memory, bridge calls per received message and long tasks,
with 1,000, 10,000 and 100,000 messages (--sizes) in one conversation and over
500 contacts (--layouts), and their goals as ratios of the sizes. The stores
are filled directly with the core's store operations before the program
starts, not through the relay's backlog and the poll loop, which would take
far longer at 100,000. Its idle figures are per minute, scaled from --measure
seconds (20) of idleness. --quick runs sizes 1,000 and 10,000 once, one round
each, in a few minutes.

- Backlog ingest: 1,000 envelopes wait on a loopback test relay for a user
  whose program shows the sender's conversation; from the wake of the poll loop
  (native_reception_wake, sent by the page) to the last message visible in the
  chat, per round on a fresh user; against the core's own ingest of 1,000
  envelopes (bench/reception_bench, run after each round; the median of its
  rounds).
- Idle PSS of the program's process tree (the program and its WebKit
  processes), 3 s (--idle) after the last of the 1,000 messages showed, the
  chat open, in each round; and as long after the workspace showed on a plain
  start with those messages stored; against a bare WebKitGTK view
  (bench/window's bare window). PSS shares each library page among the
  processes of the whole machine that map it, so it moves with what else runs;
  the private dirty pages (what the processes wrote themselves) do not, and
  come beside it.
- Start-up, exec to the page loaded (load-changed FINISHED) and to the
  workspace shown, with the 1,000 messages stored: the program with timing
  hooks (vesk_messenger_timing) against the bare view's exec to page loaded.

Goals: page loaded within 0.6 s, idle PSS within 200 MiB, backlog ingest
within 1.5 times the core's own figure.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support", "e2e"))
import desktop  # noqa: E402
import screens  # noqa: E402
from instance import Instance  # noqa: E402
from relay import Relay  # noqa: E402
import history  # noqa: E402
from processes import end_tree, memory  # noqa: E402

BACKLOG = 1000
WINDOW_CLASS = "org.vesk.messenger"
SENDER = "Arriéré"

# Records the host's reception events with the page's clock.
LISTEN = """
window.__benchEvents = [];
Promise.all(['vesk-reception', 'vesk-reception-event', 'vesk-reception-status'].map((name) =>
  window.__veskShell.listen(name, () => window.__benchEvents.push([name, performance.now()]))))
  .then(() => done(true), (error) => done(String(error)));
"""

# Wakes the poll loop, then waits for the bubble of the last message.
INGEST = """
const [generation, last] = arguments;
const shown = () => [...document.querySelectorAll('.message .message-bubble')]
  .some((bubble) => bubble.textContent.endsWith(last));
const started = performance.now();
const finish = () => {
  const ended = performance.now();
  const events = window.__benchEvents.filter(([, at]) => at >= started);
  done({wakeToShown: ended - started,
        firstEventToShown: events.length ? ended - events[0][1] : null,
        events: events.map(([name, at]) => [name, Math.round(at - started)])});
};
const observer = new MutationObserver(() => {
  if (shown()) { observer.disconnect(); requestAnimationFrame(finish); }
});
observer.observe(document.body, {childList: true, subtree: true, characterData: true});
window.__veskShell.invoke('native_reception_wake', {expectedGeneration: generation})
  .catch((error) => { observer.disconnect(); done({error: String(error)}); });
"""


def by_name(parts):
    """MiB by process name, the processes of one name summed."""
    merged = {}
    for name, mib in parts:
        merged[name] = merged.get(name, 0) + mib
    return merged


def listed(parts):
    return ", ".join(f"{name} {mib:.1f}" for name, mib in sorted(parts.items(),
                                                                 key=lambda p: -p[1]))


def by_process(parts):
    return listed(by_name(parts))


def timed_start(command, env, marks, idle, timeout=60):
    """Starts the program; the monotonic milliseconds from just before the exec to each
    line "MARK NANOSECONDS" it writes, then the idle memory `idle` s after the last mark."""
    started = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    seen = {}
    deadline = time.monotonic() + timeout
    try:
        while not all(mark in seen for mark in marks):
            if time.monotonic() > deadline:
                raise TimeoutError(f"{command[0]} did not report {marks}: {seen}")
            line = process.stdout.readline()
            if not line:
                raise RuntimeError(f"{command[0]} ended early: {seen}")
            name, _, value = line.partition(" ")
            if name == "onboarding":
                raise RuntimeError("the program shows the onboarding: no identity")
            seen[name] = (int(value) - started) / 1e6
        time.sleep(idle)
        seen.update(memory(process.pid))
        return seen
    finally:
        end_tree(process)


def prepare_user(instance, program, relay, x11_window):
    """A user with the relay and the sender as a contact, the sender's chat open and the
    window focused; answers the session, the user's keys and its generation."""
    session = instance.start(program)
    screens.wait_loaded(session)
    screens.onboard(session)
    screens.dismiss_notification_explanation(session)
    screens.open_settings(session)
    keys = screens.own_keys(session)
    screens.configure_relays(session, [relay.address])
    screens.back_home(session)
    sender = relay.ask("sender").split()
    screens.add_contact_by_keys(session, SENDER, *sender)
    subprocess.run([x11_window, "focus", str(instance.pid), WINDOW_CLASS], check=True)
    screens.open_chat_with(session, SENDER)
    identity = session.invoke("native_repository", {"command": {"operation": "publicIdentity"}})
    return session, keys, identity["value"]["generation"]


def ingest_round(session, relay, keys, generation):
    listening = session.execute_async(LISTEN)
    if listening is not True:
        raise RuntimeError(f"cannot listen to the host's events: {listening}")
    # Just after a run ended, the loop waits its 5 s: the wake below starts the next run.
    session.wait_for("return window.__benchEvents.some(([name]) => name === 'vesk-reception')",
                     timeout=30, what="a reception run")
    relay.ask(f"backlog {keys[0]} {keys[1]} {BACKLOG}")
    result = session.execute_async(INGEST, generation, f"message {BACKLOG} of the backlog",
                                   timeout=120)
    if "error" in result:
        raise RuntimeError(f"the wake failed: {result['error']}")
    if relay.ask(f"stored {keys[0]}") != "0":
        raise RuntimeError("the backlog was not taken")
    return result


def core_ingest_ms(build):
    """The median of the core's own rounds: 1,000 envelopes polled, verified, opened,
    stored and acknowledged (bench/reception_bench)."""
    output = subprocess.run([os.path.join(build, "bench", "reception_bench")], check=True,
                            capture_output=True, text=True).stdout
    rates = [float(m.group(1)) for m in re.finditer(r"^\d+\s+\d+\s+(\d+)\s+\d+", output, re.M)]
    if not rates:
        raise RuntimeError(f"no rounds in reception_bench's output:\n{output}")
    return [BACKLOG / rate * 1000 for rate in rates]


def print_memory(starts, bares, chats):
    """The memory lines of the summary: the workspace and the chat against the bare
    view, PSS and dirty pages, and the workspace's and bare view's PSS by process."""
    median = statistics.median
    bare_pss = median(b["pss"] for b in bares)
    bare_dirty = median(b["dirty"] for b in bares)
    for label, runs in (("workspace     ", starts), (f"chat of {BACKLOG}", chats)):
        pss = median(r["pss"] for r in runs)
        print(f"  idle PSS, {label}   {pss:6.1f} MiB  bare view {bare_pss:6.1f} MiB"
              f"  ratio {pss / bare_pss:.2f}")
    for label, runs in (("workspace     ", starts), (f"chat of {BACKLOG}", chats)):
        dirty = median(r["dirty"] for r in runs)
        print(f"  dirty, {label}      {dirty:6.1f} MiB  bare view {bare_dirty:6.1f} MiB"
              f"  ratio {dirty / bare_dirty:.2f}")
    for label, runs in (("workspace", starts), ("bare view", bares)):
        merged = [by_name(run["processes"]) for run in runs]
        names = {name for parts in merged for name in parts}
        parts = {name: median(m.get(name, 0) for m in merged) for name in names}
        print(f"    {label} per process: {listed(parts)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, help="runs of each figure (7; --history: 3)")
    parser.add_argument("--rounds", type=int,
                        help="program rounds of the ingest (5); --history: sends and "
                             "receptions in each run (3)")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--ingest-only", action="store_true",
                      help="only the backlog ingest and the idle PSS of its chat")
    only.add_argument("--memory", action="store_true", help="only the memory figures")
    only.add_argument("--history", action="store_true",
                      help="the costs with stored histories of several sizes (history.py)")
    parser.add_argument("--idle", type=float, default=3,
                        help="seconds of idleness before memory is read")
    history_options = parser.add_argument_group("--history")
    history_options.add_argument("--quick", action="store_true",
                                 help="sizes 1,000 and 10,000, one run, one round")
    history_options.add_argument("--sizes", default="1000,10000,100000",
                                 help="the stored messages of each store, comma-separated")
    history_options.add_argument("--layouts", default="one,spread",
                                 help="one (one conversation), spread (500 contacts) or both")
    history_options.add_argument("--measure", type=float, default=20,
                                 help="seconds of each idle measure, scaled to a minute")
    history_options.add_argument("--settle", type=float, default=3,
                                 help="seconds left to the program before an idle measure")
    history_options.add_argument("--json", help="a file for the medians of each store")
    args = parser.parse_args()
    if args.history:
        args.sizes = [1000, 10000] if args.quick else [int(s) for s in args.sizes.split(",")]
        args.layouts = args.layouts.split(",")
        if any(layout not in history.LAYOUTS for layout in args.layouts):
            parser.error(f"--layouts: {', '.join(history.LAYOUTS)}")
        args.runs = 1 if args.quick else args.runs or 3
        args.rounds = 1 if args.quick else args.rounds or 3
    args.runs = args.runs or 7
    args.rounds = args.rounds or 5
    headless = os.environ.get("VESK_HEADLESS_ROOT")
    if not headless:
        print("whole_bench: run it inside tests/support/headless-session", file=sys.stderr)
        return 2
    build = os.path.abspath(args.build)
    program = os.path.join(build, "host", "vesk-messenger-automation")
    timing = os.path.join(build, "bench", "whole", "vesk_messenger_timing")
    bare = os.path.join(build, "bench", "window", "window_bench")
    x11_window = os.path.join(build, "tests", "x11_window")
    root = os.path.join(headless, "bench")
    os.makedirs(root, exist_ok=True)

    services = desktop.Desktop(root, ["body", "body-markup", "actions"])
    log = open(os.path.join(root, "relay.log"), "ab")
    relay = Relay(os.path.join(build, "tests", "vesk_test_relay"), log)
    users = []
    if args.history:
        try:
            return history.run(args, build, root, relay)
        finally:
            relay.close()
            services.close()
            log.close()
    try:
        print(f"backlog ingest of {BACKLOG} envelopes, {args.rounds} rounds on fresh users",
              flush=True)
        ingests = []
        core = []
        chats = []
        for index in range(args.rounds):
            user = Instance(f"user-{index + 1}", root)
            users.append(user)
            user.install_desktop_entry(build)
            session, keys, generation = prepare_user(user, program, relay, x11_window)
            result = ingest_round(session, relay, keys, generation)
            ingests.append(result)
            print(f"  round {index + 1}: wake to last message shown {result['wakeToShown']:.0f} ms"
                  f", first event to shown {result['firstEventToShown']:.0f} ms"
                  f"  events {result['events'][:6]}", flush=True)
            time.sleep(args.idle)
            chats.append(memory(user.pid))
            print(f"  idle with the chat of {BACKLOG} open: {chats[-1]['pss']:.1f} MiB "
                  f"({by_process(chats[-1]['processes'])}), dirty {chats[-1]['dirty']:.1f} MiB",
                  flush=True)
            user.stop()
            if args.memory:
                continue
            # The core's rounds right after each of the program's, on a machine whose
            # disk and processors others share.
            core_rounds = core_ingest_ms(build)
            core.extend(core_rounds)
            print(f"  core's own ingest right after: " +
                  ", ".join(f"{ms:.0f}" for ms in core_rounds) + " ms", flush=True)

        starts = []
        bares = []
        if not args.ingest_only:
            print(f"{'idle memory' if args.memory else 'start-up and idle memory'}, {args.runs} "
                  "runs each, alternating", flush=True)
        for run in range(0 if args.ingest_only else args.runs):
            starts.append(timed_start([timing], users[0].env, ["loaded", "workspace"], args.idle))
            bares.append(timed_start([bare, "--child=bare"], users[0].env, ["loaded"], args.idle))
            print(f"  run {run + 1}: vesk loaded {starts[-1]['loaded']:.0f} ms, workspace "
                  f"{starts[-1]['workspace']:.0f} ms, PSS {starts[-1]['pss']:.1f} MiB (dirty "
                  f"{starts[-1]['dirty']:.1f}); bare loaded {bares[-1]['loaded']:.0f} ms, PSS "
                  f"{bares[-1]['pss']:.1f} MiB (dirty {bares[-1]['dirty']:.1f})",
                  flush=True)
            print(f"    vesk MiB: {by_process(starts[-1]['processes'])}")
            print(f"    bare MiB: {by_process(bares[-1]['processes'])}", flush=True)
    finally:
        for user in users:
            user.stop()
        relay.close()
        services.close()
        log.close()

    median = statistics.median
    met = lambda ok: "met" if ok else "missed"  # noqa: E731
    goals = []
    print("medians")
    if not args.memory and not args.ingest_only:
        loaded = median(s["loaded"] for s in starts)
        workspace = median(s["workspace"] for s in starts)
        bare_loaded = median(b["loaded"] for b in bares)
        print(f"  exec to page loaded      {loaded:6.0f} ms   bare view {bare_loaded:6.0f} ms"
              f"   ratio {loaded / bare_loaded:.2f}")
        print(f"  exec to workspace shown  {workspace:6.0f} ms   bare view {bare_loaded:6.0f} ms"
              f"   ratio {workspace / bare_loaded:.2f}")
        goals.append(f"page loaded <= 600 ms {met(loaded <= 600)}")
    chat_pss = median(c["pss"] for c in chats)
    if args.ingest_only:
        print(f"  idle PSS, chat of {BACKLOG}   {chat_pss:6.1f} MiB  (dirty "
              f"{median(c['dirty'] for c in chats):.1f} MiB)")
        goals.append(f"idle PSS of the chat <= 200 MiB {met(chat_pss <= 200)}")
    else:
        print_memory(starts, bares, chats)
        idle = median(s["pss"] for s in starts)
        goals.append(f"idle PSS <= 200 MiB {met(max(idle, chat_pss) <= 200)}")
    if not args.memory:
        whole_ingest = median(r["wakeToShown"] for r in ingests)
        core_ingest = median(core)
        print(f"  backlog ingest           {whole_ingest:6.0f} ms   core      {core_ingest:6.0f} ms"
              f"   ratio {whole_ingest / core_ingest:.2f}")
        goals.append(f"backlog ingest <= 1.5 x core {met(whole_ingest <= 1.5 * core_ingest)}")
    print("goals: " + ", ".join(goals))
    return 0


if __name__ == "__main__":
    sys.exit(main())
