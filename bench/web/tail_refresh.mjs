// The page's cost of a snapshot answer that differs from the last one only in its tail
// (the relay state and the revision that a reception run with nothing new rewrites), at
// 100,000 stored messages (500 contacts of 200 messages each) on the fake shell in
// Debian's Chromium, on the home screen and with a conversation open. For each of ROUNDS
// window-focus refreshes after such a change it records the time from the answer's text
// reaching the page to the page's next task (parsing, applying and rendering it), and
// to two frames later (layout and paint too), and, from a CPU profile of the round, the
// time spent in the page's own code (its scripts and what they call, JSON.parse
// included) and in garbage collection; it prints the median and the largest of each.
// The fake host runs in the page's thread: its writing of the texts is in none of the
// figures but the two times to the next task and to the frames, which with a
// conversation open also hold the host's answer to the chat's "markRead".
//
//   node bench/web/tail_refresh.mjs [rounds] [dist directory] [messages per contact]
import { chromium } from '../../web/node_modules/playwright-core/index.mjs'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fakeShellScript, openPage } from './page_harness.mjs'
import { identityFrom, keyOf } from '../../web/tests/support/fake-shell/values.js'

const ORIGIN = 'https://app.test'
const ROUNDS = Number(process.argv[2] ?? 9)
const DIST = resolve(process.argv[3] ?? fileURLToPath(new URL('../../web/dist/', import.meta.url)))
const EACH = Number(process.argv[4] ?? 200)
const PEERS = 500

function host(now = Date.now()) {
  const me = identityFrom('me').identityPublicKey
  const contacts = []
  const conversations = []
  const messages = {}
  for (let i = 0; i < PEERS; i += 1) {
    const peer = keyOf(`identity:peer-${i}`)
    const list = Array.from({ length: EACH }, (_, n) => {
      const sent = n % 3 === 0
      const timestamp = now - i * 3_600_000 - (EACH - n) * 60_000
      return { id: `message-${i}-${n}`, content: `Message ${n} de la conversation ${i}, un texte de longueur ordinaire`, from: sent ? me : peer, to: sent ? peer : me, timestamp, sent }
    })
    contacts.push({ id: `contact-${i}`, identityPublicKey: peer, encryptionPublicKey: keyOf(`encryption:peer-${i}`), name: `Contact ${i}`, addedAt: i + 1 })
    messages[peer] = list
    conversations.push({ peerPublicKey: peer, lastMessage: list.at(-1).content, lastMessageAt: list.at(-1).timestamp, unread: 0 })
  }
  return { origins: ['relay.vesk.example:41234'], contacts, conversations, messages }
}

async function measure(browser, script, chatOpen) {
  const { context, page } = await openPage(browser, { viewport: { width: 1280, height: 800 }, dist: DIST, script, host: host() })
  await page.goto(`${ORIGIN}/index.html`)
  const first = page.getByRole('button', { name: /^Conversation avec Contact 0/ })
  await first.waitFor({ timeout: 120_000 })
  if (chatOpen) {
    await first.click()
    await page.getByRole('region', { name: 'Historique des messages' }).waitFor()
  }
  await page.waitForTimeout(1000)
  const cdp = await context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  const rounds = []
  for (let round = 0; round < ROUNDS; round += 1) {
    await cdp.send('Profiler.start')
    const times = await page.evaluate(
        (seenAt) =>
          new Promise((resolve) => {
            const fake = window.__veskFake
            fake.host.relayState = {
              contacts: [{ address: 'relay.vesk.example:41234', publicKey: 'A'.repeat(43), seenAt, failures: 0 }],
              lastDiscovery: seenAt,
              lastSource: null,
            }
            fake.host.revision += 1
            const arrivals = window.__benchArrivals.length
            const check = () => {
              const arrival = window.__benchArrivals.slice(arrivals).find((a) => a.length > 1000)
              if (!arrival) return setTimeout(check, 0)
              const task = performance.now() - arrival.at
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  const painted = performance.now() - arrival.at
                  setTimeout(() => resolve({ task, painted, bytes: arrival.length }), 500)
                }),
              )
            }
            window.dispatchEvent(new Event('focus'))
            check()
          }),
        1000 + round,
    )
    const { profile } = await cdp.send('Profiler.stop')
    rounds.push({ ...times, ...attributed(profile) })
    await page.waitForTimeout(300)
  }
  await context.close()
  return rounds
}

/** The profile's sampled time in ms: in the page's scripts (the nearest frame with a
 *  script address being one of the built page's) and in garbage collection. */
function attributed(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]))
  const parent = new Map()
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id)
  const pageNode = new Map()
  const isPage = (id) => {
    if (pageNode.has(id)) return pageNode.get(id)
    let at = id
    let verdict = false
    while (at !== undefined) {
      const { url } = byId.get(at).callFrame
      if (url) {
        verdict = url.startsWith(`${ORIGIN}/assets/`)
        break
      }
      at = parent.get(at)
    }
    pageNode.set(id, verdict)
    return verdict
  }
  let pageTime = 0
  let gc = 0
  profile.samples.forEach((id, i) => {
    const delta = (profile.timeDeltas[i + 1] ?? 0) / 1000
    if (byId.get(id).callFrame.functionName === '(garbage collector)') gc += delta
    else if (isPage(id)) pageTime += delta
  })
  return { pageTime, gc }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const script = await fakeShellScript(new URL('./tail_refresh_entry.js', import.meta.url))
const browser = await chromium.launch({ executablePath: process.env.VESK_CHROMIUM || '/usr/bin/chromium', headless: true })
try {
  for (const chatOpen of [false, true]) {
    const rounds = await measure(browser, script, chatOpen)
    const task = rounds.map((r) => r.task)
    const painted = rounds.map((r) => r.painted)
    const pageTime = rounds.map((r) => r.pageTime)
    const gc = rounds.map((r) => r.gc)
    console.log(
      `${PEERS * EACH} messages, ${(rounds[0].bytes / 1e6).toFixed(1)} MB, ${chatOpen ? 'chat open' : 'home'}: ` +
        `to the next task median ${median(task).toFixed(1)} ms, max ${Math.max(...task).toFixed(1)} ms; ` +
        `to two frames later median ${median(painted).toFixed(1)} ms, max ${Math.max(...painted).toFixed(1)} ms; ` +
        `page scripts median ${median(pageTime).toFixed(1)} ms, max ${Math.max(...pageTime).toFixed(1)} ms; ` +
        `garbage collection median ${median(gc).toFixed(1)} ms`,
    )
  }
} finally {
  await browser.close()
}
