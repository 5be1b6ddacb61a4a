// The frame: start-up failure and retry, one or two panes, notification activations,
// the visible conversation and the tray notice.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { WIDTHS, callsOf, contact, finish, hostOf, peerKeys, shot, start } from './screens.js'

const ready = { label: 'me', generation: 1 }
const alice = peerKeys('alice').identityPublicKey

function host(extra = {}) {
  return {
    origins: ['relay.vesk.example:41234'],
    contacts: [contact('alice', 'Alice')],
    conversations: [{ peerPublicKey: alice, lastMessage: 'Coucou', lastMessageAt: Date.now(), unread: 2 }],
    messages: {},
    permission: 'granted',
    ...extra,
  }
}
const storage = { vesk_notification_explanation_v1: 'seen' }

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

const setVisibility = (page, state) =>
  page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { value, configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
  }, state)

describe('start-up', () => {
  it('a failing snapshot shows the start-up error; "Réessayer" starts again', async () => {
    const opened = await start(browser, {
      identity: ready,
      host: host(),
      storage,
      faults: [['native_repository:snapshot', 'persistent storage failed', 1]],
    })
    const { page } = opened
    await page.getByRole('alert').filter({ hasText: 'Impossible de charger vos données. Réessayez.' }).waitFor()
    await shot(page, 'startup-error-light-800')
    await page.getByRole('button', { name: 'Réessayer' }).click()
    await page.getByRole('button', { name: /^Conversation avec Alice/ }).waitFor()
    const order = (await page.evaluate(() => window.__veskFake.calls.map((c) => c.key))).slice(0, 5)
    expect(order).toEqual([
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'native_repository:migrationStatus',
    ])
    await finish(opened, expect)
  })
})

describe.each(WIDTHS)('the panes, %i pixels wide', (width) => {
  const wide = width >= 1024
  it('shows one pane or two; a notification opens its conversation, "home" the list', async () => {
    const opened = await start(browser, { width, identity: ready, host: host(), storage })
    const { page } = opened
    const list = page.locator('.list-panel')
    const detail = page.locator('.detail-panel')
    expect(await list.isVisible()).toBe(true)
    expect(await detail.isVisible()).toBe(wide)
    if (wide) await detail.getByRole('heading', { name: 'Vos conversations' }).waitFor()

    await page.evaluate((peer) => {
      const fake = window.__veskFake
      fake.host.notifications.push({ kind: 'conversation', peer })
      fake.emit('vesk-notification-activation')
    }, alice)
    await page.getByRole('region', { name: 'Historique des messages' }).waitFor()
    expect(await list.isVisible()).toBe(wide)
    await expect.poll(async () => (await hostOf(page)).visiblePeer).toBe(alice)
    await expect.poll(async () => (await hostOf(page)).conversations[0].unread).toBe(0)
    if (wide) {
      expect(
        await page.getByRole('button', { name: 'Conversation avec Alice', exact: true }).getAttribute('aria-current'),
      ).toBe('true')
    }

    await page.evaluate(() => {
      const fake = window.__veskFake
      fake.host.notifications.push({ kind: 'home' })
      fake.emit('vesk-notification-activation')
    })
    await expect.poll(async () => (await hostOf(page)).visiblePeer).toBeNull()
    expect(await list.isVisible()).toBe(true)
    expect(await page.getByRole('region', { name: 'Historique des messages' }).count()).toBe(0)
    await finish(opened, expect)
  })
})

describe('the visible conversation', () => {
  it('is withdrawn while the window is hidden and reported again, with a refresh, on return', async () => {
    const opened = await start(browser, { width: 1280, identity: ready, host: host(), storage })
    const { page } = opened
    await page.getByRole('button', { name: /^Conversation avec Alice/ }).click()
    await expect.poll(async () => (await hostOf(page)).visiblePeer).toBe(alice)
    const snapshots = (await callsOf(page, 'native_repository:snapshot')).length
    const wakes = (await hostOf(page)).wakes

    await setVisibility(page, 'hidden')
    await expect.poll(async () => (await hostOf(page)).visiblePeer).toBeNull()
    await page.evaluate((peer) => window.__veskFake.receive(peer, 'Pendant l’absence'), alice)
    await page.evaluate(() => window.__veskFake.announceRevision())
    await expect.poll(async () => (await hostOf(page)).conversations[0].unread).toBe(1)

    await setVisibility(page, 'visible')
    await expect.poll(async () => (await hostOf(page)).visiblePeer).toBe(alice)
    await expect.poll(async () => (await hostOf(page)).conversations[0].unread).toBe(0)
    expect((await callsOf(page, 'native_repository:snapshot')).length).toBeGreaterThan(snapshots)
    await expect.poll(async () => (await hostOf(page)).wakes).toBeGreaterThan(wakes)
    await finish(opened, expect)
  })
})

describe('the tray notice', () => {
  it('stays while the tray is unavailable and goes once a focus finds it', async () => {
    const opened = await start(browser, { identity: ready, host: host({ trayAvailable: false }), storage })
    const { page } = opened
    const notice = page.getByText(
      'L’icône de zone de notification est indisponible. Gardez la fenêtre ouverte pour recevoir des messages ; la fermer quittera Vesk.',
    )
    await notice.waitFor()
    await shot(page, 'tray-notice-light-800')
    await page.evaluate(() => window.dispatchEvent(new Event('focus')))
    await expect.poll(() => callsOf(page, 'native_desktop_tray_available').then((c) => c.length)).toBe(2)
    expect(await notice.count()).toBe(1)
    await page.evaluate(() => {
      window.__veskFake.host.trayAvailable = true
      window.dispatchEvent(new Event('focus'))
    })
    await expect.poll(() => notice.count()).toBe(0)
    await finish(opened, expect)
  })
})

describe('the keyboard focus across screens', () => {
  /** The focused element: its accessible label or text, and the panel it is in. */
  const focused = (page) =>
    page.evaluate(() => {
      const element = document.activeElement
      if (!element || element === document.body) return { on: 'body' }
      const panel = element.closest('.list-panel, .detail-panel')
      return {
        on: element.getAttribute('aria-label') ?? element.textContent.trim(),
        panel: panel?.classList.contains('list-panel') ? 'list' : 'detail',
      }
    })

  it('one pane: each new screen takes it on its first control, never the body', async () => {
    const opened = await start(browser, { width: 800, height: 600, identity: ready, host: host(), storage })
    const { page } = opened
    const home = { on: 'Ajouter un contact', panel: 'list' }
    const back = { on: 'Retour aux conversations', panel: 'detail' }

    await page.getByRole('button', { name: /^Conversation avec Alice/ }).focus()
    await page.keyboard.press('Enter')
    await page.getByRole('region', { name: 'Historique des messages' }).waitFor()
    await expect.poll(() => focused(page)).toEqual(back)
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toEqual(home)

    await page.getByRole('button', { name: 'Paramètres' }).focus()
    await page.keyboard.press('Enter')
    await page.getByRole('heading', { name: 'Paramètres' }).waitFor()
    await expect.poll(() => focused(page)).toEqual(back)
    await page.keyboard.press('Enter')
    await expect.poll(() => focused(page)).toEqual(home)
    await finish(opened, expect)
  })

  it('two panes: the focus stays on the control that opened a conversation', async () => {
    const opened = await start(browser, { width: 1280, identity: ready, host: host(), storage })
    const { page } = opened
    await page.getByRole('button', { name: /^Conversation avec Alice/ }).focus()
    await page.keyboard.press('Enter')
    await page.getByRole('region', { name: 'Historique des messages' }).waitFor()
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))))
    expect(await focused(page)).toEqual({ on: expect.stringMatching(/^Conversation avec Alice/), panel: 'list' })
    await finish(opened, expect)
  })
})
