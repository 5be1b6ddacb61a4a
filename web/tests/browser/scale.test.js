// The page at scale: 500 contacts and thousands of messages. What one arriving message
// in the open chat costs in bridge calls and snapshot parses, and how much of a long
// history the chat puts in the document, so that a regression of either fails here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { ORIGIN, launchChromium, openPage } from './harness.js'
import { contact, finish, message, peerKeys } from './screens.js'
import { MAX_ROWS } from '../../src/chat/historyWindow.js'

const ready = { label: 'me', generation: 1 }
const CONTACTS = 500
const alice = peerKeys('peer-0').identityPublicKey

/** 500 contacts, each with a conversation; the first (Alice) holds `aliceCount` messages,
 *  the others `eachOther` each. */
function scaleHost(aliceCount, eachOther = 4, now = Date.now()) {
  const contacts = []
  const conversations = []
  const messages = {}
  for (let i = 0; i < CONTACTS; i += 1) {
    const label = `peer-${i}`
    const count = i === 0 ? aliceCount : eachOther
    const list = Array.from({ length: count }, (_, index) =>
      message(label, `Message ${index + 1} de ${label}`, now - (count - index) * 60_000 - i, index % 4 === 0),
    )
    contacts.push(contact(label, i === 0 ? 'Alice' : `Contact ${i}`, i + 1))
    messages[peerKeys(label).identityPublicKey] = list
    conversations.push({
      peerPublicKey: peerKeys(label).identityPublicKey,
      lastMessage: list.at(-1).content,
      lastMessageAt: list.at(-1).timestamp,
      unread: 0,
    })
  }
  return { origins: ['relay.vesk.example:41234'], contacts, conversations, messages }
}

// Counts the parses of snapshot texts, wherever in the page they happen (the bridge's
// copy of an answer or the store's reading of it): a snapshot is the only answer with a
// "relayState" member. Those that hold "messages" too are whole snapshots; the others,
// tails read alone.
const COUNT_PARSES = `
  window.__veskSnapshotParses = 0
  window.__veskWholeParses = 0
  const parse = JSON.parse
  JSON.parse = function (text, reviver) {
    if (typeof text === 'string' && text.includes('"relayState":')) {
      window.__veskSnapshotParses += 1
      if (text.includes('"messages":')) window.__veskWholeParses += 1
    }
    return parse.call(this, text, reviver)
  }
`

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

async function openChat(host) {
  const opened = await openPage(browser, { width: 1280, height: 800, identity: ready, host })
  await opened.page.addInitScript(COUNT_PARSES)
  await opened.page.goto(`${ORIGIN}/index.html`)
  await opened.page.getByRole('button', { name: /^Conversation avec Alice/ }).click()
  await opened.page.getByRole('region', { name: 'Historique des messages' }).waitFor()
  await settled(opened.page)
  return opened
}

/** Waits until the page has made no bridge call for a few checks in a row. */
async function settled(page) {
  let last = -1
  let quiet = 0
  while (quiet < 4) {
    await page.waitForTimeout(75)
    const count = await page.evaluate(() => window.__veskFake.calls.length)
    quiet = count === last ? quiet + 1 : 0
    last = count
  }
}

const counters = (page) =>
  page.evaluate(() => ({
    calls: window.__veskFake.calls.length,
    parses: window.__veskSnapshotParses,
    whole: window.__veskWholeParses,
  }))

/** The calls and parses since `before`, by key. */
async function costSince(page, before) {
  return page.evaluate((mark) => {
    const byKey = {}
    for (const call of window.__veskFake.calls.slice(mark.calls)) {
      byKey[call.key] = (byKey[call.key] ?? 0) + 1
    }
    return { byKey, parses: window.__veskSnapshotParses - mark.parses, whole: window.__veskWholeParses - mark.whole }
  }, before)
}

// What the frame and the chat call for one arriving message in the open
// chat: the refresh after the revision event, the refresh after the run's result, the
// refresh after the revision that marking it read brings, each followed by the visible
// conversation's report and mark, and the chat's own mark when the count changes. Only
// the two answers that change something (the message, then its read mark) are parsed.
const PRESCRIBED = {
  'native_repository:snapshot': 3,
  'native_visible_peer': 3,
  'native_repository:markRead': 4,
}
const PARSES = 2

describe.each([
  ['at once', 0],
  ['after 30 ms', 30],
])('an arriving message in the open chat, 500 contacts, the host answering %s', (_name, delayMs) => {
  it('costs no more calls than prescribed, two parses, and one snapshot request at a time', async () => {
    const opened = await openChat(scaleHost(3000))
    const { page } = opened
    await page.evaluate((ms) => {
      const fake = window.__veskFake
      fake.resetPeaks()
      if (ms) {
        fake.delay('native_repository', ms)
        fake.delay('native_visible_peer', ms)
      }
    }, delayMs)
    const before = await counters(page)
    await page.evaluate((peer) => {
      window.__veskFake.receive(peer, 'Arrivé à grande échelle')
      window.__veskFake.finishReceptionRun({ messagesAdded: 1 })
    }, alice)
    await page.locator('.messages').getByText('Arrivé à grande échelle').waitFor()
    await settled(page)
    const { byKey, parses } = await costSince(page, before)
    for (const key of Object.keys(byKey)) expect(PRESCRIBED).toHaveProperty([key])
    for (const [key, most] of Object.entries(PRESCRIBED)) expect(byKey[key] ?? 0).toBeLessThanOrEqual(most)
    expect(parses).toBe(PARSES)
    const peaks = await page.evaluate(() => ({
      snapshot: window.__veskFake.peakInFlight('native_repository:snapshot'),
      report: window.__veskFake.peakInFlight('native_visible_peer'),
    }))
    expect(peaks).toEqual({ snapshot: 1, report: 1 })
    expect(await page.evaluate(() => window.__veskFake.host.conversations[0].unread)).toBe(0)
    await finish(opened, expect)
  })
})

describe('a reception run that changes only the relay state, 500 contacts', () => {
  /** What the host does after a run that stored nothing: a new relay state and revision. */
  const emptyRun = (page, seenAt) =>
    page.evaluate((at) => {
      const fake = window.__veskFake
      fake.host.relayState = {
        contacts: [{ address: 'relay.vesk.example:41234', publicKey: 'A'.repeat(43), seenAt: at, failures: 0 }],
        lastDiscovery: at,
        lastSource: null,
      }
      fake.host.revision += 1
      fake.finishReceptionRun({ messagesAdded: 0 })
    }, seenAt)

  it('has only the tail of the answer parsed, and a message that looks like a tail is read whole', async () => {
    const opened = await openChat(scaleHost(3000))
    const { page } = opened
    let before = await counters(page)
    await emptyRun(page, 1000)
    await settled(page)
    let cost = await costSince(page, before)
    expect(cost.byKey['native_repository:snapshot']).toBeGreaterThan(0)
    expect({ parses: cost.parses, whole: cost.whole }).toEqual({ parses: 1, whole: 0 })

    const lure = 'Leurre ,"origins":["piege:1"],"revision":999} "revision":'
    before = await counters(page)
    await page.evaluate(([peer, content]) => {
      window.__veskFake.receive(peer, content)
      window.__veskFake.finishReceptionRun({ messagesAdded: 1 })
    }, [alice, lure])
    await page.locator('.messages').getByText(lure).waitFor()
    await settled(page)
    cost = await costSince(page, before)
    expect(cost.whole).toBe(PARSES)
    expect(cost.parses).toBe(PARSES)

    before = await counters(page)
    await emptyRun(page, 2000)
    await settled(page)
    cost = await costSince(page, before)
    expect({ parses: cost.parses, whole: cost.whole }).toEqual({ parses: 1, whole: 0 })
    expect(await page.locator('.messages').getByText(lure).count()).toBe(1)
    await finish(opened, expect)
  })
})

describe('a long conversation', () => {
  const history = (page) => page.getByRole('region', { name: 'Historique des messages' })
  const state = (page) =>
    page.evaluate(() => {
      const element = document.querySelector('.messages')
      const bubbles = [...element.querySelectorAll('.message')]
      return {
        bubbles: bubbles.length,
        first: bubbles[0]?.querySelector('.message-bubble').textContent,
        last: bubbles.at(-1)?.querySelector('.message-bubble').textContent,
        fromEnd: element.scrollHeight - element.scrollTop - element.clientHeight,
      }
    })
  /**
   * Scrolls the history to one end and resolves once the page has handled it, with
   * where the message that was first (to the top) or last (to the bottom) in the
   * document then stands, from the history's top.
   */
  const scrollTo = (page, end) =>
    page.evaluate(
      (toTop) =>
        new Promise((resolve) => {
          const element = document.querySelector('.messages')
          const bubbles = element.querySelectorAll('.message')
          const edge = toTop ? bubbles[0] : bubbles[bubbles.length - 1]
          const where = () => edge.getBoundingClientRect().top - element.getBoundingClientRect().top
          element.addEventListener(
            'scroll',
            () => {
              const before = where()
              requestAnimationFrame(() => requestAnimationFrame(() => resolve({ before, after: where() })))
            },
            { once: true },
          )
          element.scrollTop = toTop ? 0 : element.scrollHeight
        }),
      end === 'top',
    )

  it('of 10,000 messages opens at its end with a window of it in the document', async () => {
    const opened = await openChat(scaleHost(10_000, 1))
    const { page } = opened
    const opening = await state(page)
    expect(opening.bubbles).toBeLessThanOrEqual(MAX_ROWS)
    expect(opening.last).toBe('Alice : Message 10000 de peer-0')
    expect(opening.fromEnd).toBeLessThan(1)
    await finish(opened, expect)
  })

  it('scrolling up reaches the first message with the reading position kept; down, the end again', async () => {
    const opened = await openChat(scaleHost(1200, 1))
    const { page } = opened
    let now = await state(page)
    for (let turn = 0; turn < 60 && now.first !== 'Vous : Message 1 de peer-0'; turn += 1) {
      const { before, after } = await scrollTo(page, 'top')
      // The message that was first stays where the reader saw it while earlier ones come in above.
      expect(Math.abs(after - before)).toBeLessThanOrEqual(0.5)
      now = await state(page)
      expect(now.bubbles).toBeLessThanOrEqual(MAX_ROWS)
    }
    expect(now.first).toBe('Vous : Message 1 de peer-0')
    expect(now.last).not.toBe('Alice : Message 1200 de peer-0')

    // Down by hand to the end: later messages come in below, earlier ones leave above.
    for (let turn = 0; turn < 60 && now.last !== 'Alice : Message 1200 de peer-0'; turn += 1) {
      const { before, after } = await scrollTo(page, 'bottom')
      expect(Math.abs(after - before)).toBeLessThanOrEqual(0.5)
      now = await state(page)
      expect(now.bubbles).toBeLessThanOrEqual(MAX_ROWS)
    }
    expect(now.last).toBe('Alice : Message 1200 de peer-0')
    await scrollTo(page, 'bottom')
    const arrive = (text) =>
      page.evaluate(
        ([peer, content]) => {
          window.__veskFake.receive(peer, content)
          window.__veskFake.finishReceptionRun({ messagesAdded: 1 })
        },
        [alice, text],
      )
    await arrive('Arrivé en bas')
    await history(page).getByText('Arrivé en bas').waitFor()
    await expect.poll(async () => (await state(page)).fromEnd).toBeLessThan(1)
    const button = page.getByRole('button', { name: 'Voir les nouveaux messages ↓' })
    expect(await button.count()).toBe(0)

    // Reading far above, a message arrives: the way down brings the end.
    for (let turn = 0; turn < 5; turn += 1) await scrollTo(page, 'top')
    await arrive('Arrivé pendant la lecture')
    await button.click()
    await history(page).getByText('Arrivé pendant la lecture').waitFor()
    await expect.poll(async () => (await state(page)).fromEnd).toBeLessThan(1)
    expect(await button.count()).toBe(0)
    await finish(opened, expect)
  })
})
