// The chat: sending with its rules and failures, and the reading position when messages
// arrive.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { WIDTHS, callsOf, contact, finish, message, peerKeys, shot, start } from './screens.js'

const SEND_FAILED =
  'Envoi impossible. Vérifiez votre connexion et les relais dans les paramètres, puis réessayez. Votre texte est conservé.'
const NOT_RECORDED =
  'Message accepté par le relais, mais son enregistrement local a échoué. Ne le renvoyez pas. Il restera visible jusqu’à la fermeture de l’application.'

const alice = peerKeys('alice').identityPublicKey
const ready = { label: 'me', generation: 1 }

function conversationHost(count = 3, now = Date.now()) {
  const messages = Array.from({ length: count }, (_, index) =>
    message('alice', `Message numéro ${index + 1}`, now - (count - index) * 60_000, index % 3 === 0),
  )
  return {
    origins: ['relay.vesk.example:41234'],
    contacts: [contact('alice', 'Alice')],
    conversations: [{ peerPublicKey: alice, lastMessage: messages.at(-1).content, lastMessageAt: now - 60_000, unread: 0 }],
    messages: { [alice]: messages },
  }
}

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

async function openChat(width, host = conversationHost()) {
  const opened = await start(browser, { width, identity: ready, host })
  await opened.page.getByRole('button', { name: /^Conversation avec Alice/ }).click()
  await opened.page.getByRole('region', { name: 'Historique des messages' }).waitFor()
  return opened
}

const history = (page) => page.getByRole('region', { name: 'Historique des messages' })
const draft = (page) => page.getByLabel('Votre message', { exact: true })
const sendButton = (page) => page.getByRole('button', { name: 'Envoyer le message' })

describe.each(WIDTHS)('the composer, %i pixels wide', (width) => {
  it('sends on Enter, keeps line breaks from Shift+Enter and refuses a draft of spaces', async () => {
    const opened = await openChat(width)
    const { page } = opened
    await draft(page).fill('  \n   ')
    expect(await sendButton(page).isDisabled()).toBe(true)
    await draft(page).press('Enter')
    expect(await callsOf(page, 'native_send')).toEqual([])

    await draft(page).fill('')
    await draft(page).pressSequentially('Ligne 1')
    await draft(page).press('Shift+Enter')
    await draft(page).pressSequentially('Ligne 2')
    expect(await draft(page).inputValue()).toBe('Ligne 1\nLigne 2')
    const held = await page.evaluate(() => {
      window.__veskFake.hold('native_send')
      return true
    })
    expect(held).toBe(true)
    await draft(page).press('Enter')
    await page.getByRole('status').filter({ hasText: 'Envoi au relais en cours…' }).waitFor()
    expect(await sendButton(page).isDisabled()).toBe(true)
    await page.evaluate(() => window.__veskFake.unhold('native_send'))
    await history(page).locator('.message.sent').last().getByText('Ligne 1').waitFor()
    expect(await draft(page).inputValue()).toBe('')
    const [sent] = await callsOf(page, 'native_send')
    expect(sent.args).toEqual({ peer: alice, content: 'Ligne 1\nLigne 2', expectedGeneration: 1 })
    expect(await page.getByRole('status').filter({ hasText: 'Envoi au relais' }).count()).toBe(0)
    await finish(opened, expect)
  })

  it('a failed send keeps the text; an unrecorded one warns and stays in view', async () => {
    const opened = await openChat(width)
    const { page } = opened
    await page.evaluate(() => window.__veskFake.fail('native_send', 'no allowed relays', 1))
    await draft(page).fill('Tu es là ?')
    await sendButton(page).click()
    await page.getByRole('alert').filter({ hasText: SEND_FAILED }).waitFor()
    expect(await draft(page).inputValue()).toBe('Tu es là ?')

    await page.evaluate(() => {
      window.__veskFake.host.sendOutcome = 'unrecorded'
    })
    await sendButton(page).click()
    await page.getByRole('alert').filter({ hasText: NOT_RECORDED }).waitFor()
    expect(await page.getByRole('alert').filter({ hasText: SEND_FAILED }).count()).toBe(0)
    await history(page).locator('.message.sent').getByText('Tu es là ?').waitFor()
    expect(await draft(page).inputValue()).toBe('')
    await finish(opened, expect)
  })
})

describe.each(WIDTHS)('the reading position, %i pixels wide', (width) => {
  const scrollState = (page) =>
    page.evaluate(() => {
      const element = document.querySelector('.messages')
      const view = element.getBoundingClientRect()
      const visible = [...element.querySelectorAll('.message')].find(
        (m) => m.getBoundingClientRect().bottom > view.top + 40,
      )
      return {
        top: element.scrollTop,
        fromEnd: element.scrollHeight - element.scrollTop - element.clientHeight,
        anchor: visible?.textContent,
        anchorTop: visible ? visible.getBoundingClientRect().top - view.top : null,
      }
    })
  const arrive = (page, text) =>
    page.evaluate(
      ([peer, content]) => {
        window.__veskFake.receive(peer, content)
        window.__veskFake.finishReceptionRun({ messagesAdded: 1 })
      },
      [alice, text],
    )

  it('opens at the end; keeps the view put when reading above, and offers a way down', async () => {
    const opened = await openChat(width, conversationHost(40))
    const { page } = opened
    await expect.poll(async () => (await scrollState(page)).fromEnd).toBeLessThan(1)

    // Scrolled by hand: resolves once the page has handled the scroll event.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const element = document.querySelector('.messages')
          element.addEventListener('scroll', () => setTimeout(resolve, 0), { once: true })
          element.scrollTop = element.scrollHeight - element.clientHeight - 200
        }),
    )
    expect(Math.round((await scrollState(page)).fromEnd)).toBe(200)
    const before = await scrollState(page)
    await arrive(page, 'Arrivé pendant la lecture')
    const button = page.getByRole('button', { name: 'Voir les nouveaux messages ↓' })
    await button.waitFor()
    await history(page).getByText('Arrivé pendant la lecture').waitFor({ state: 'attached' })
    const after = await scrollState(page)
    expect(after.anchor).toBe(before.anchor)
    expect(Math.abs(after.anchorTop - before.anchorTop)).toBeLessThanOrEqual(0.5)
    expect(Math.abs(after.top - before.top)).toBeLessThanOrEqual(0.5)
    // Read while on screen: the host cleared the unread count.
    await expect
      .poll(() => page.evaluate(() => window.__veskFake.host.conversations[0].unread))
      .toBe(0)

    await button.click()
    await expect.poll(async () => (await scrollState(page)).fromEnd).toBeLessThan(1)
    expect(await button.count()).toBe(0)

    await arrive(page, 'Arrivé en bas')
    await history(page).getByText('Arrivé en bas').waitFor()
    await expect.poll(async () => (await scrollState(page)).fromEnd).toBeLessThan(1)
    expect(await button.count()).toBe(0)
    await finish(opened, expect)
  })
})

describe.each(WIDTHS)('the history in the dark theme, %i pixels wide', (width) => {
  it('its focus ring shows whole; the sending notice comes and goes without resizing it', async () => {
    const opened = await start(browser, { width, identity: ready, host: conversationHost(30), colorScheme: 'dark' })
    const { page } = opened
    await page.getByRole('button', { name: /^Conversation avec Alice/ }).click()
    await history(page).waitFor()
    await draft(page).focus()
    for (let turn = 0; turn < 30; turn += 1) {
      if (await history(page).evaluate((element) => element === document.activeElement)) break
      await page.keyboard.press('Shift+Tab')
    }
    // The ring's box, and every box around the history that clips what overflows it.
    const ring = await history(page).evaluate((element) => {
      const style = getComputedStyle(element)
      const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth)
      const box = element.getBoundingClientRect()
      const clips = []
      for (let up = element.parentElement; up; up = up.parentElement) {
        const { overflowX, overflowY } = getComputedStyle(up)
        if (overflowX !== 'visible' || overflowY !== 'visible') {
          const r = up.getBoundingClientRect()
          clips.push({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })
        }
      }
      return {
        focused: element === document.activeElement && element.matches(':focus-visible'),
        style: style.outlineStyle,
        left: box.left - reach,
        top: box.top - reach,
        right: box.right + reach,
        bottom: box.bottom + reach,
        clips,
      }
    })
    expect(ring.focused).toBe(true)
    expect(ring.style).not.toBe('none')
    for (const clip of ring.clips) {
      expect(ring.left).toBeGreaterThanOrEqual(clip.left)
      expect(ring.top).toBeGreaterThanOrEqual(clip.top)
      expect(ring.right).toBeLessThanOrEqual(clip.right)
      expect(ring.bottom).toBeLessThanOrEqual(clip.bottom)
    }
    await shot(page, `chat-history-focus-dark-${width}`)

    const size = () => history(page).evaluate((element) => [element.clientWidth, element.clientHeight])
    const resting = await size()
    await page.evaluate(() => window.__veskFake.hold('native_send'))
    await draft(page).fill('Pendant l’envoi')
    await draft(page).press('Enter')
    const notice = page.getByRole('status').filter({ hasText: 'Envoi au relais en cours…' })
    await notice.waitFor()
    expect(await notice.isVisible()).toBe(true)
    expect(await size()).toEqual(resting)
    await shot(page, `chat-sending-dark-${width}`)
    await page.evaluate(() => window.__veskFake.unhold('native_send'))
    await history(page).getByText('Pendant l’envoi').waitFor()
    await notice.waitFor({ state: 'detached' })
    expect(await size()).toEqual(resting)
    await finish(opened, expect)
  })
})
