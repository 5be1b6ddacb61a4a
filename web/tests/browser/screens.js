// Helpers of the screen tests: open the built page on the fake shell, steer the fake
// host, and keep screenshots under test-results/screens/.
import { mkdirSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { ORIGIN, expectCleanPage, openPage } from './harness.js'
import { identityFrom, keyOf } from '../support/fake-shell/values.js'

export const SHOTS = fileURLToPath(new URL('../../test-results/screens/', import.meta.url))
export const WIDTHS = [1280, 800]

/** The page loaded and its first screen shown; `options` as for `openPage`. */
export async function start(browser, options = {}) {
  const opened = await openPage(browser, options)
  await opened.page.goto(`${ORIGIN}/index.html`)
  await opened.page.waitForFunction(() => !document.querySelector('.app-main > .loading[role="status"]'))
  return opened
}

/** Ends a test: no policy violation, console error or stray request, then closes. */
export async function finish(opened, expect, allowed = []) {
  await expectCleanPage(opened, expect, allowed)
  await opened.close()
}

/** Chromium's console line for an answer with an HTTP failure status. */
export const failedLoad = (status) =>
  new RegExp(`^console error: Failed to load resource: the server responded with a status of ${status}`)

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true })
  await page.screenshot({ path: `${SHOTS}${name}.png` })
}

export const hostOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__veskFake.host)))
export const callsOf = (page, key) => page.evaluate((k) => window.__veskFake.callsOf(k), key)

/** The identity of the fake host's user "me" and peers named by a label. */
export const me = identityFrom('me')
export const peerKeys = (label) => ({
  identityPublicKey: keyOf(`identity:${label}`),
  encryptionPublicKey: keyOf(`encryption:${label}`),
})

export function contact(label, name, addedAt = 1) {
  const keys = peerKeys(label)
  const record = { id: `contact-${label}`, ...keys }
  if (name !== undefined) record.name = name
  record.addedAt = addedAt
  return record
}

let messageNumber = 0
export function message(peerLabel, content, timestamp, sent = false) {
  const peer = peerKeys(peerLabel).identityPublicKey
  messageNumber += 1
  return {
    id: `message-${messageNumber}`,
    content,
    from: sent ? me.identityPublicKey : peer,
    to: sent ? peer : me.identityPublicKey,
    timestamp,
    sent,
  }
}
