// The home lists at scale: with 500 contacts and 500 conversations, a refresh that
// changes nothing they show renders no row and not the screen itself again; a change to
// one conversation renders that row alone.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { contact, finish, message, peerKeys, start } from './screens.js'

const PEERS = 500
const HOUR = 3_600_000

function scaleHost(now = Date.now()) {
  const contacts = []
  const conversations = []
  const messages = {}
  for (let i = 0; i < PEERS; i += 1) {
    const label = `peer-${i}`
    const peer = peerKeys(label).identityPublicKey
    const at = now - i * HOUR
    messages[peer] = [message(label, `Bonjour ${i}`, at - 60_000), message(label, `Message ${i}`, at, i % 2 === 0)]
    contacts.push(contact(label, `Contact ${i}`, i + 1))
    conversations.push({ peerPublicKey: peer, lastMessage: `Message ${i}`, lastMessageAt: at, unread: i % 3 })
  }
  return { origins: ['relay.vesk.example:41234'], contacts, conversations, messages }
}

// Counts the renders of the home screen and of its rows from now on: every mounted
// instance of these components has its render function wrapped by a counter.
const COUNT_RENDERS = (names) => {
  const counts = Object.fromEntries(names.map((name) => [name, 0]))
  const found = Object.fromEntries(names.map((name) => [name, 0]))
  const visit = (vnode) => {
    if (!vnode || typeof vnode !== 'object') return
    const instance = vnode.component
    if (instance) {
      const name = instance.type.__name
      if (name in counts) {
        found[name] += 1
        const render = instance.render
        instance.render = function (...args) {
          counts[name] += 1
          return render.apply(this, args)
        }
      }
      visit(instance.subTree)
      return
    }
    if (Array.isArray(vnode.children)) vnode.children.forEach(visit)
  }
  visit(document.getElementById('app')._vnode)
  window.__veskRenders = counts
  return found
}
const rendersOf = (page) => page.evaluate(() => ({ ...window.__veskRenders }))

/** A refresh as the window's focus asks for it, to its end (the wake that follows it). */
const refresh = (page) =>
  page.evaluate(async () => {
    const fake = window.__veskFake
    const wakes = fake.host.wakes
    window.dispatchEvent(new Event('focus'))
    await fake.waitFor(() => fake.host.wakes > wakes)
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
  })

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

describe('the home lists with 500 contacts', () => {
  it('render nothing again on a refresh that changes nothing they show, one row for one change', async () => {
    const opened = await start(browser, { identity: { label: 'me', generation: 1 }, host: scaleHost() })
    const { page } = opened
    await page.getByRole('button', { name: /^Conversation avec Contact 499/ }).waitFor({ state: 'attached' })
    const names = ['Home', 'ContactRow', 'ConversationRow']
    expect(await page.evaluate(COUNT_RENDERS, names)).toEqual({ Home: 1, ContactRow: PEERS, ConversationRow: PEERS })
    const none = { Home: 0, ContactRow: 0, ConversationRow: 0 }

    const snapshots = (await page.evaluate(() => window.__veskFake.callsOf('native_repository:snapshot'))).length
    await refresh(page)
    expect((await page.evaluate(() => window.__veskFake.callsOf('native_repository:snapshot'))).length).toBe(snapshots + 1)
    expect(await rendersOf(page)).toEqual(none)

    // A snapshot that differs, but not in what the lists show.
    await page.evaluate(() => {
      const { host } = window.__veskFake
      host.settings = { ...host.settings, notificationsEnabled: !host.settings.notificationsEnabled }
      host.revision += 1
    })
    await refresh(page)
    expect(await rendersOf(page)).toEqual(none)

    // One conversation changes and moves to the top: its row alone renders again.
    await page.evaluate((peer) => {
      const { host } = window.__veskFake
      const conversation = host.conversations.find((c) => c.peerPublicKey === peer)
      Object.assign(conversation, { lastMessage: 'Du nouveau', lastMessageAt: Date.now(), unread: 7 })
      host.revision += 1
    }, peerKeys('peer-250').identityPublicKey)
    await refresh(page)
    expect(await rendersOf(page)).toEqual({ Home: 1, ContactRow: 0, ConversationRow: 1 })
    const first = page.locator('.conversation-item').first()
    expect(await first.getByRole('button').first().getAttribute('aria-label')).toBe(
      'Conversation avec Contact 250, 7 message(s) non lu(s)',
    )
    expect(await first.locator('.conversation-preview').textContent()).toBe('Du nouveau')
    await finish(opened, expect)
  })
})
