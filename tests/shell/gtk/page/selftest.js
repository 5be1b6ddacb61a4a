// The page's side of the shell self-test: each check is {name, ok, detail};
// the self-test program runs window.__veskSelfTest(phase) and prints them.
const shell = window.__veskShell;
const tricky = { text: "quote \" backslash \\ </script> \u2028 ${x} `tick` é ✓", list: [1, 2.5, null, true] };

const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (reason) {
    return { ok: false, reason };
  }
};

const within = (promise, ms, what) =>
  Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms)),
  ]);

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function bridgeChecks(check) {
  check("bridge present", typeof shell === "object" && typeof shell.invoke === "function");
  const descriptor = Object.getOwnPropertyDescriptor(window, "__veskShell");
  check("bridge frozen and non-writable", Object.isFrozen(shell) && !descriptor.writable && !descriptor.configurable);
  let replaced = false;
  try {
    window.__veskShell = {};
    replaced = window.__veskShell !== shell;
  } catch (error) {
    replaced = false;
  }
  check("bridge cannot be replaced", !replaced);
  check("emit entry non-writable", !Object.getOwnPropertyDescriptor(window, "__veskEmit").writable);

  const echo = await settle(shell.invoke("selftest_echo", tricky));
  check("invoke resolves with the answer", echo.ok && same(echo.value, tricky), JSON.stringify(echo));
  const echoText = await settle(shell.invokeText("selftest_echo", tricky));
  check(
    "invokeText resolves with the answer's JSON text",
    echoText.ok && typeof echoText.value === "string" && same(JSON.parse(echoText.value), tricky),
    JSON.stringify(echoText),
  );
  const failedText = await settle(shell.invokeText("selftest_fail", { text: "plain failure text" }));
  check(
    "invokeText rejects with a plain string",
    !failedText.ok && failedText.reason === "plain failure text",
    JSON.stringify(failedText),
  );
  const noArgs = await settle(shell.invoke("selftest_echo"));
  check("invoke sends {} without arguments", noArgs.ok && same(noArgs.value, {}), JSON.stringify(noArgs));
  const failed = await settle(shell.invoke("selftest_fail", { text: "plain failure text" }));
  check(
    "invoke rejects with a plain string",
    !failed.ok && typeof failed.reason === "string" && failed.reason === "plain failure text",
    JSON.stringify(failed),
  );
  const unknown = await settle(shell.invoke("Selftest_echo"));
  check("unknown command rejected", !unknown.ok && unknown.reason === "Command Selftest_echo not found", unknown.reason);
  const version = await settle(shell.invoke("plugin:app|version"));
  check("app version", version.ok && version.value === "0.3.0", JSON.stringify(version));
  const set = await settle(shell.invoke("plugin:store|set", { path: "vesk-secrets.json", key: "k", value: { a: 1 } }));
  check("unit answer is null", set.ok && set.value === null, JSON.stringify(set));
  // A large answer of several-byte characters comes through whole: the text
  // selftest_sized writes, built here the same way.
  const size = 3_000_000;
  const pattern = 'caf\u00e9 \u2713 \u{1F600} \u2028 \\"q\\" ';
  const patternBytes = new TextEncoder().encode(pattern).length;
  const copies = Math.floor((size - 2) / patternBytes);
  const expected = `"${pattern.repeat(copies)}${"x".repeat(size - 2 - copies * patternBytes)}"`;
  const largeText = await settle(shell.invokeText("selftest_sized", { size }));
  check(
    "a multi-MB answer with accents, emoji and U+2028 arrives byte for byte via invokeText",
    largeText.ok && largeText.value === expected && new TextEncoder().encode(largeText.value).length === size,
    largeText.ok ? `${largeText.value.length} characters` : JSON.stringify(largeText),
  );
  const large = await settle(shell.invoke("selftest_sized", { size }));
  check(
    "a multi-MB answer with accents, emoji and U+2028 arrives whole via invoke",
    large.ok && large.value === JSON.parse(expected),
    large.ok ? `${String(large.value).length} characters` : JSON.stringify(large),
  );
  const parallel = await Promise.all(
    Array.from({ length: 20 }, (_, i) => shell.invoke("selftest_echo", { i })),
  );
  check("parallel calls each get their own answer", parallel.every((v, i) => v.i === i));
}

async function refusalChecks(check) {
  const exit = await settle(shell.invoke("plugin:process|exit", { code: 3 }));
  check("process exit refused", !exit.ok && exit.reason === "not allowed: process.exit", JSON.stringify(exit));
  const file = await settle(shell.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  check("open_url of a file refused", !file.ok && typeof file.reason === "string", JSON.stringify(file));
  const store = await settle(shell.invoke("plugin:store|load", { path: "../elsewhere.json" }));
  check("store outside its file refused", !store.ok && typeof store.reason === "string", JSON.stringify(store));
}

async function eventChecks(check) {
  let first;
  const firstSeen = new Promise((resolve) => (first = resolve));
  const heard = [];
  const unlisten = await shell.listen("selftest-event", (payload) => {
    heard.push(payload);
    first(payload);
  });
  check("listen resolves with an unlisten function", typeof unlisten === "function");
  await shell.invoke("selftest_emit", { event: "selftest-event", payload: tricky });
  const payload = await settle(within(firstSeen, 5000, "event"));
  check("event reaches the listen handler", payload.ok && same(payload.value, tricky), JSON.stringify(payload));

  await unlisten();
  let sentinel;
  const sentinelSeen = new Promise((resolve) => (sentinel = resolve));
  const stop = await shell.listen("selftest-sentinel", (value) => sentinel(value));
  await shell.invoke("selftest_emit", { event: "selftest-event", payload: "late" });
  await shell.invoke("selftest_emit", { event: "selftest-sentinel", payload: null });
  const done = await settle(within(sentinelSeen, 5000, "sentinel"));
  check("event without payload arrives as null", done.ok && done.value === null, JSON.stringify(done));
  check("no event after unlisten", heard.length === 1, JSON.stringify(heard));
  await stop();
}

// The desktop's preference as the self-test's fake settings portal gives it:
// dark at first, light once the page asks for the change.
async function colorSchemeChecks(check) {
  const dark = matchMedia("(prefers-color-scheme: dark)");
  const becomes = (wanted) =>
    dark.matches === wanted
      ? Promise.resolve(true)
      : new Promise((resolve) => {
          const changed = () => {
            if (dark.matches === wanted) {
              dark.removeEventListener("change", changed);
              resolve(true);
            }
          };
          dark.addEventListener("change", changed);
        });
  const startsDark = await settle(within(becomes(true), 5000, "dark"));
  check("prefers-color-scheme follows the desktop: dark", startsDark.ok, JSON.stringify(startsDark));
  await shell.invoke("selftest_color_scheme", { value: 2 });
  const turnsLight = await settle(within(becomes(false), 5000, "light"));
  check("prefers-color-scheme follows a change: light", turnsLight.ok, JSON.stringify(turnsLight));
}

async function pageChecks(check) {
  check("origin", location.origin === "vesk://app", location.origin);
  check("secure context", window.isSecureContext === true);
  check("inline script without hash blocked", window.__inlineRan === undefined);
  check(
    "securitypolicyviolation seen for the inline script",
    window.__violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"),
    JSON.stringify(window.__violations),
  );
  let evaluated = false;
  try {
    evaluated = eval("true");
  } catch (error) {
    evaluated = false;
  }
  check("eval blocked", !evaluated);
  const refused = new Promise((resolve) =>
    document.addEventListener("securitypolicyviolation", (event) => {
      if (event.effectiveDirective === "img-src") {
        resolve(event.blockedURI);
      }
    }),
  );
  const image = new Image();
  image.src = "https://elsewhere.invalid/picture.png";
  const violation = await settle(within(refused, 5000, "img-src violation"));
  check(
    "img-src refuses a remote image",
    violation.ok && violation.value.startsWith("https://elsewhere.invalid"),
    JSON.stringify({ violation, all: window.__violations }),
  );
  const connectRefused = new Promise((resolve) =>
    document.addEventListener("securitypolicyviolation", (event) => {
      if (event.effectiveDirective === "connect-src") {
        resolve(event.blockedURI);
      }
    }),
  );
  fetch("https://elsewhere.invalid/data.json").catch(() => {});
  const connectViolation = await settle(within(connectRefused, 5000, "connect-src violation"));
  check(
    "connect-src refuses a request to another host",
    connectViolation.ok && connectViolation.value.startsWith("https://elsewhere.invalid"),
    JSON.stringify({ connectViolation, all: window.__violations }),
  );
  check("crypto.subtle present", typeof crypto.subtle === "object" && typeof crypto.subtle.digest === "function");
  const digest = await settle(crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
  const hex = digest.ok ? Array.from(new Uint8Array(digest.value), (b) => b.toString(16).padStart(2, "0")).join("") : "";
  check("SHA-256 digest", hex === "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex);
  const uuid = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : "";
  check("crypto.randomUUID gives version 4", /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid), uuid);
  const token = `vesk-clipboard-${crypto.randomUUID()}`;
  // A script alone (no click) may not touch the clipboard; the copy buttons
  // write inside their click (tests/host/webdriver/page_bridge_test.py).
  const written = await settle(navigator.clipboard.writeText(token));
  const seen = await settle(shell.invoke("selftest_clipboard"));
  check(
    "a script's clipboard write without a click is refused",
    !written.ok && seen.ok && seen.value !== token,
    JSON.stringify({ written, seen }),
  );
}

window.__veskSelfTest = async (phase) => {
  const results = [];
  const check = (name, ok, detail = "") => results.push({ name, ok: Boolean(ok), detail: String(detail) });
  try {
    if (phase === 1) {
      await bridgeChecks(check);
      await refusalChecks(check);
      await eventChecks(check);
      await pageChecks(check);
      await colorSchemeChecks(check);
    } else {
      const state = await shell.invoke("selftest_phase");
      check("restart went through the exit event", state.exitSeen === true, JSON.stringify(state));
      const kept = localStorage.getItem("vesk.selftest");
      check("local storage survives a restart", kept !== null && kept === state.remembered, `${kept} vs ${state.remembered}`);
    }
  } catch (error) {
    check("no exception", false, error && error.stack ? error.stack : String(error));
  }
  return results;
};

// The link boxes, for the program's synthesised clicks.
window.__veskLinkBoxes = () =>
  Object.fromEntries(
    Array.from(document.querySelectorAll("a.link"), (a) => {
      const box = a.getBoundingClientRect();
      return [a.id, { x: box.left + box.width / 2, y: box.top + box.height / 2 }];
    }),
  );

// The last step before the restart: a value in local storage, remembered by
// the program, then the process module's restart (never answered).
window.__veskRestart = async () => {
  const value = crypto.randomUUID();
  localStorage.setItem("vesk.selftest", value);
  await shell.invoke("selftest_remember", { value });
  shell.invoke("plugin:process|restart");
  return value;
};

// Everything above is defined: the program may start.
shell.invoke("selftest_ready");
