// Unit-test helpers: a fresh fake shell in the page, and a way to settle promises.
import { createFakeShell, installFakeShell } from './fake-shell/index.js'

export function fakeShellInPage(preset) {
  return installFakeShell(window, createFakeShell(preset), { configurable: true })
}

/** Lets every pending promise chain run (a few macrotask turns). */
export async function settle(turns = 5) {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setTimeout(resolve, 0))
}
