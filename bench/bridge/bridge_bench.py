#!/usr/bin/env python3
"""Round trips of answers of several sizes through the real page bridge.

    bridge_bench.py SELFTEST_PROGRAM [RUNS]

Run inside tests/support/headless-session. Drives the shell's self-test
program in automation mode over WebDriver; in its page, times
`invokeText("selftest_sized", {size})` (the bridge alone: host answer, the
reply's carriage to the web process, the text the page gets) and `invoke`
(the same plus JSON.parse), RUNS times each after a warm-up, and prints the
medians in milliseconds, for a text with accents, emoji and U+2028 and for a
plain ASCII one. Build the program in Release for figures.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
from webdriver_client import Driver  # noqa: E402

SIZES = [("100 B", 100), ("100 KB", 100_000), ("2.7 MB", 2_700_000), ("27 MB", 27_000_000)]

TIMING = """
const [size, ascii, runs, done] = arguments;
const shell = window.__veskShell;
const args = ascii ? { size, ascii: true } : { size };
const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[s.length >> 1]; };
(async () => {
  const out = {};
  for (const [name, call] of [["invokeText", shell.invokeText], ["invoke", shell.invoke]]) {
    await call("selftest_sized", args);
    // The page's clock counts whole milliseconds: a sample of a small answer
    // is the mean of a batch of calls one after the other.
    const batch = Math.max(1, Math.min(200, Math.floor(2e6 / size)));
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      for (let j = 0; j < batch; j++) {
        const value = await call("selftest_sized", args);
        if (typeof value !== "string" || (name === "invokeText" && value.length !== size && ascii)) {
          throw new Error(name + " answered " + typeof value);
        }
      }
      times.push((performance.now() - start) / batch);
    }
    out[name] = median(times);
  }
  return out;
})().then(done, (e) => done("failed: " + e));
"""


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    driver = Driver()
    call = driver.call

    def steps():
        base = driver.session(program, ["--automation"])
        call("POST", f"{base}/timeouts", {"script": 600_000})
        print(f"medians of {runs} (ms)")
        for ascii in (False, True):
            for label, size in SIZES:
                result = call("POST", f"{base}/execute/async",
                              {"script": TIMING, "args": [size, ascii, runs]})
                if isinstance(result, str):
                    print(f"{label}: {result}")
                    continue
                kind = "ascii" if ascii else "mixed"
                print(f"{kind:5} {label:>7}: invokeText {result['invokeText']:8.3f}"
                      f"  invoke {result['invoke']:8.3f}", flush=True)
        call("DELETE", base)

    return driver.run(steps)


if __name__ == "__main__":
    sys.exit(main())
