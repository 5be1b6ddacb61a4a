// The home screen's cost of a refresh that changes nothing, with 500 contacts and 500
// conversations: a built page (web/dist, as `npm run build` or the browser tests leave
// it, or the directory given as second argument) on the fake shell in Debian's Chromium. For each of ROUNDS window-focus refreshes it
// records the longest task the page ran (the largest gap between ticks of a message
// channel, which sees tasks under the 50 ms of the long-task API too) and the long tasks
// Chromium reported; it prints the median and the largest of each, plain and under a
// fourfold CPU slow-down.
//
//   node bench/web/home_refresh.mjs [rounds] [dist directory]
import { chromium } from '../../web/node_modules/playwright-core/index.mjs'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fakeShellScript, openPage } from './page_harness.mjs'
import { identityFrom, keyOf } from '../../web/tests/support/fake-shell/values.js'

const ORIGIN = 'https://app.test'
const ROUNDS = Number(process.argv[2] ?? 15)
const DIST = resolve(process.argv[3] ?? fileURLToPath(new URL('../../web/dist/', import.meta.url)))
const PEERS = 500

function host(now = Date.now()) {
  const me = identityFrom('me').identityPublicKey
  const contacts = []
  const conversations = []
  const messages = {}
  for (let i = 0; i < PEERS; i += 1) {
    const peer = keyOf(`identity:peer-${i}`)
    const at = now - i * 3_600_000
    const message = (n, content, timestamp, sent) =>
      ({ id: `message-${i}-${n}`, content, from: sent ? me : peer, to: sent ? peer : me, timestamp, sent })
    contacts.push({ id: `contact-${i}`, identityPublicKey: peer, encryptionPublicKey: keyOf(`encryption:peer-${i}`), name: `Contact ${i}`, addedAt: i + 1 })
    messages[peer] = [message(1, `Bonjour ${i}`, at - 60_000, false), message(2, `Message ${i}`, at, i % 2 === 0)]
    conversations.push({ peerPublicKey: peer, lastMessage: `Message ${i}`, lastMessageAt: at, unread: i % 3 })
  }
  return { origins: ['relay.vesk.example:41234'], contacts, conversations, messages }
}

// The longest gap between ticks of a message channel while `window.__benchRun` is set.
const TICKER = `
  window.__benchLongTasks = []
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__benchLongTasks.push(entry.duration)
  }).observe({ type: 'longtask' })
  window.__benchMeasure = (act, done) => new Promise((resolve) => {
    const channel = new MessageChannel()
    let last = performance.now()
    let longest = 0
    let finished = false
    window.__benchLongTasks.length = 0
    channel.port1.onmessage = () => {
      const now = performance.now()
      longest = Math.max(longest, now - last)
      last = now
      if (!finished) channel.port2.postMessage(0)
    }
    channel.port2.postMessage(0)
    act()
    const check = () => {
      if (!done()) return setTimeout(check, 5)
      // Two frames more: the render and its paint are in the figure.
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
        finished = true
        resolve({ longest, longTasks: [...window.__benchLongTasks] })
      }, 20)))
    }
    check()
  })
`

async function measure(browser, script, slowdown) {
  const { context, page } = await openPage(browser, { viewport: { width: 800, height: 600 }, dist: DIST, script, host: host(), initScripts: [TICKER] })
  await page.goto(`${ORIGIN}/index.html`)
  await page.getByRole('button', { name: /^Conversation avec Contact 0/ }).waitFor()
  if (slowdown > 1) {
    const cdp = await context.newCDPSession(page)
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
  }
  const rounds = []
  for (let round = 0; round < ROUNDS; round += 1) {
    rounds.push(
      await page.evaluate(() => {
        const fake = window.__veskFake
        const before = fake.callsOf('native_repository:snapshot').length
        return window.__benchMeasure(
          () => window.dispatchEvent(new Event('focus')),
          () => fake.callsOf('native_repository:snapshot').length > before && fake.host.wakes > 0,
        )
      }),
    )
  }
  await context.close()
  return rounds
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const script = await fakeShellScript(new URL('../../web/tests/support/fake-shell/page-entry.js', import.meta.url))
const browser = await chromium.launch({ executablePath: process.env.VESK_CHROMIUM || '/usr/bin/chromium', headless: true })
try {
  for (const slowdown of [1, 4]) {
    const rounds = await measure(browser, script, slowdown)
    const longest = rounds.map((r) => r.longest)
    const longTasks = rounds.flatMap((r) => r.longTasks)
    console.log(
      `cpu x${slowdown}: longest task median ${median(longest).toFixed(1)} ms, max ${Math.max(...longest).toFixed(1)} ms;` +
        ` long tasks (> 50 ms) ${longTasks.length} in ${ROUNDS} refreshes` +
        (longTasks.length ? `, largest ${Math.max(...longTasks).toFixed(1)} ms` : ''),
    )
  }
} finally {
  await browser.close()
}
