// The browser harness: the built dist/ served on a fake origin through playwright's
// routing, with the content-security policy the shell sends, the fake shell as an init
// script, and a record of every policy violation, console error and stray request.
import { createHash } from 'node:crypto'
import { readFileSync, statSync } from 'node:fs'
import { extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { inject } from 'vitest'
import { chromium } from 'playwright-core'
import { webDomain } from '../../build-settings.js'

export const ORIGIN = 'https://app.test'
/** The maker's web host, from which the page fetches the relay list. */
export const WEB_HOST = `https://www.${webDomain}`
export const RELAY_LIST = {
  schemaVersion: 1,
  network: 'mainnet',
  origins: ['relay-one.vesk.example:41234', 'relay-two.vesk.example:41234'],
}
const DIST = fileURLToPath(new URL('../../dist/', import.meta.url))
const BUNDLE = '/assets/index-CPlqmKAf.js'

/**
 * Debian's Chromium, or the one named by VESK_CHROMIUM; never a downloaded browser.
 * `camera`: the absolute path of a video file that Chromium's fake camera plays.
 */
export function launchChromium({ camera } = {}) {
  const args = camera
    ? ['--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${camera}`]
    : []
  return chromium.launch({
    executablePath: process.env.VESK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  })
}

export function readDist(path) {
  const file = join(DIST, path)
  if (!statSync(file, { throwIfNoEntry: false })?.isFile()) return null
  return readFileSync(file)
}

/** "'sha256-" + Base64 of the SHA-256 of the file + "'". */
export function scriptHash(path) {
  return `'sha256-${createHash('sha256').update(readDist(path)).digest('base64')}'`
}

/** The policy of an ".html" answer: the stored four directives, then script-src. */
export function contentSecurityPolicy() {
  const directives = [
    ['connect-src', `ipc: http://ipc.localhost https://${webDomain} https://www.${webDomain}`],
    ['img-src', "'self' asset: blob: data:"],
    ['default-src', "'self' customprotocol: asset:"],
    ['media-src', '* blob: mediastream:'],
    ['script-src', `'self' ${scriptHash('/appearance.js')} ${scriptHash(BUNDLE)}`],
  ]
  return directives.map(([name, sources]) => `${name} ${sources}`).join('; ')
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
}

/** The shell's lookup: the path, then ".html", then "/index.html", then the page itself. */
export function lookup(url) {
  let path = decodeURIComponent(new URL(url).pathname)
  if (path.endsWith('/')) path = path.slice(0, -1)
  if (path === '') path = '/index.html'
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, '/index.html']) {
    const body = readDist(candidate)
    if (body) return { path: candidate, body }
  }
  return null
}

function respond(answer, overrides) {
  const body = overrides.get(answer.path) ?? answer.body
  const headers = { 'Content-Type': TYPES[extname(answer.path)] ?? 'application/octet-stream' }
  if (answer.path.endsWith('.html')) headers['Content-Security-Policy'] = contentSecurityPolicy()
  return { status: 200, headers, body }
}

const WATCH_PAGE = `
  window.__veskPolicyViolations = []
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__veskPolicyViolations.push({
      directive: event.effectiveDirective,
      blocked: event.blockedURI,
      source: event.sourceFile,
    })
  })
`

/**
 * A document of the maker's web host: `{status, body, delayMs, headers}`; a body that
 * is not a text is sent as JSON.
 */
async function answerDocument(route, answer, defaultBody) {
  const { status = 200, body = defaultBody, delayMs = 0, headers = {} } = answer
  if (delayMs) await new Promise((resolve) => setTimeout(resolve, delayMs))
  try {
    await route.fulfill({
      status,
      headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    })
  } catch {
    // The page gave up waiting (its own time limit) and the request is gone.
  }
}

/**
 * Opens the page in a new context. `host` is the fake host's preset, `identity` a
 * finished identity ({label, generation}), `storage` local-storage entries set before
 * any page script (null: absent; the automatic-update question is answered "false"
 * unless given), `hold` paths whose answers wait until `release(path)`, `overrides`
 * other bodies for paths, `faults` the fake host's failures from the start ([key, text,
 * times]), `relayList` and `compatibility` the answers of the maker's relay list and
 * compatibility policy (by default no policy this build accepts), `width` and `height`
 * the viewport, `permissions` those granted to the page (e.g. "camera").
 */
export async function openPage(browser, options = {}) {
  const { host = {}, identity = null, colorScheme = 'light' } = options
  const storage = { 'vesk.automatic-updates': 'false', ...options.storage }
  const { width = 800, height = 600, permissions = [] } = options
  const overrides = new Map(Object.entries(options.overrides ?? {}))
  const context = await browser.newContext({
    colorScheme,
    viewport: { width, height },
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
  })
  if (permissions.length > 0) await context.grantPermissions(permissions, { origin: ORIGIN })
  const page = await context.newPage()
  // Fail a waiting step well before the test's own time limit, naming what it waited for.
  page.setDefaultTimeout(8000)
  const relayListRequests = []
  const compatibilityRequests = []
  const problems = []
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))

  const held = new Map()
  for (const path of options.hold ?? []) {
    let release
    held.set(path, { gate: new Promise((resolve) => (release = resolve)), release: () => release() })
  }
  await context.route('**/*', async (route) => {
    const url = route.request().url()
    if (url === `${WEB_HOST}/origins.json`) {
      relayListRequests.push(route.request())
      await answerDocument(route, options.relayList ?? {}, RELAY_LIST)
      return
    }
    if (url === `${WEB_HOST}/compatibility.json`) {
      compatibilityRequests.push(route.request())
      await answerDocument(route, options.compatibility ?? {}, {})
      return
    }
    if (!url.startsWith(`${ORIGIN}/`)) {
      problems.push(`unexpected request: ${url}`)
      await route.abort()
      return
    }
    const answer = lookup(url)
    if (!answer) {
      await route.fulfill({ status: 404, body: '' })
      return
    }
    await held.get(new URL(url).pathname)?.gate
    await route.fulfill(respond(answer, overrides))
  })

  await page.addInitScript(WATCH_PAGE)
  // Seeds local storage once per context, before the first page script.
  await page.addInitScript(
    `if (!sessionStorage.getItem('vesk-test-seeded')) {
      sessionStorage.setItem('vesk-test-seeded', '1');
      for (const [key, value] of ${JSON.stringify(Object.entries(storage))}) {
        if (value !== null) localStorage.setItem(key, value);
      }
    }`,
  )
  await page.addInitScript(
    `window.__veskFakeConfig = ${JSON.stringify({ host, identity, faults: options.faults ?? [] })};\n${inject('fakeShellScript')}`,
  )

  return {
    page,
    context,
    problems,
    relayListRequests,
    compatibilityRequests,
    release: (path) => held.get(path).release(),
    violations: () => page.evaluate(() => window.__veskPolicyViolations),
    close: () => context.close(),
  }
}

/**
 * Fails unless the page saw no policy violation, console error or stray request;
 * `allowed` lists patterns of console errors the test itself caused on purpose.
 */
export async function expectCleanPage(opened, expect, allowed = []) {
  expect(await opened.violations()).toEqual([])
  expect(opened.problems.filter((problem) => !allowed.some((pattern) => pattern.test(problem)))).toEqual([])
}
