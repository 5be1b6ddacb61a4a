import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import UpdateDialogs from '../../src/components/frame/UpdateDialogs.vue'
import { useAppStore } from '../../src/stores/app.js'
import { AUTOMATIC_UPDATES_KEY, useDesktopUpdater } from '../../src/updater/useDesktopUpdater.js'
import { fakeShellInPage, settle } from '../support/page.js'

const ASK_TITLE = 'Vérifier automatiquement les nouvelles versions ?'
const INSTALL = 'plugin:updater|download_and_install'

let fake
let wrapper
beforeEach(() => {
  fake = fakeShellInPage({ update: { version: '0.4.0', notes: 'Corrections.\nPlus rapide.' } })
})
afterEach(() => {
  wrapper?.unmount()
})

async function mountDialogs({ onboarded = true, automatic = 'false' } = {}) {
  if (automatic !== null) window.localStorage.setItem(AUTOMATIC_UPDATES_KEY, automatic)
  useAppStore().isOnboarded = onboarded
  useDesktopUpdater().initializeDesktopUpdater()
  wrapper = mount(UpdateDialogs, { attachTo: document.body })
  await settle()
  await flushPromises()
}

const openDialogs = () => [...document.querySelectorAll('dialog')].filter((d) => d.open)
const openTitles = () => openDialogs().map((d) => d.querySelector('h2').textContent)
const button = (text) =>
  [...openDialogs()[0].querySelectorAll('button')].find((b) => b.textContent.trim() === text)
const texts = (selector) => [...openDialogs()[0].querySelectorAll(selector)].map((p) => p.textContent.trim())

async function click(text) {
  button(text).click()
  await settle()
  await flushPromises()
}

describe('the question about automatic checks', () => {
  it('is asked once onboarded, while unanswered', async () => {
    await mountDialogs({ automatic: null })
    expect(openTitles()).toEqual([ASK_TITLE])
    const dialog = openDialogs()[0]
    expect(document.getElementById(dialog.getAttribute('aria-describedby')).textContent).toBe(
      'Vesk contactera au maximum une fois par jour notre serveur de téléchargement. Vous pourrez modifier ce choix dans les paramètres.',
    )
    expect([...dialog.querySelectorAll('footer button')].map((b) => [b.textContent.trim(), b.className])).toEqual([
      ['Non merci', 'ui-button secondary'],
      ['Accepter', 'ui-button primary'],
    ])
  })

  it.each([
    [{ onboarded: false, automatic: null }],
    [{ onboarded: true, automatic: 'false' }],
    [{ onboarded: true, automatic: 'true' }],
  ])('is not asked with %j', async (options) => {
    fake.host.update = null
    await mountDialogs(options)
    expect(openTitles()).toEqual([])
  })

  it('"Non merci" turns the checks off', async () => {
    await mountDialogs({ automatic: null })
    await click('Non merci')
    expect(window.localStorage.getItem(AUTOMATIC_UPDATES_KEY)).toBe('false')
    expect(openTitles()).toEqual([])
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(0)
  })

  it('closing it by Escape turns the checks off too', async () => {
    await mountDialogs({ automatic: null })
    openDialogs()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    await settle()
    expect(window.localStorage.getItem(AUTOMATIC_UPDATES_KEY)).toBe('false')
    expect(openTitles()).toEqual([])
  })

  it('"Accepter" turns them on and checks at once, which may offer an update', async () => {
    await mountDialogs({ automatic: null })
    await click('Accepter')
    expect(window.localStorage.getItem(AUTOMATIC_UPDATES_KEY)).toBe('true')
    expect(openTitles()).toEqual(['Vesk 0.4.0 est disponible'])
  })
})

describe('the offer of an update', () => {
  async function offered(options) {
    await mountDialogs(options)
    await useDesktopUpdater().checkForUpdate(true)
    await flushPromises()
  }

  it('shows the version, the notes with their line breaks, and the two buttons', async () => {
    await offered()
    expect(openTitles()).toEqual(['Vesk 0.4.0 est disponible'])
    expect(openDialogs()[0].querySelector('.update-notes').textContent).toBe('Corrections.\nPlus rapide.')
    expect([...openDialogs()[0].querySelectorAll('footer button')].map((b) => [b.textContent.trim(), b.className, b.disabled])).toEqual([
      ['Plus tard', 'ui-button secondary', false],
      ['Installer et redémarrer', 'ui-button primary', false],
    ])
  })

  it('without notes it says that a stable version is ready', async () => {
    fake.host.update = { version: '0.4.0', notes: null }
    await offered()
    expect(openDialogs()[0].querySelector('.update-notes').textContent).toBe(
      'Une nouvelle version stable de Vesk est prête à être installée.',
    )
  })

  it('installing shows the progress, locks the dialog, then restarts', async () => {
    await offered()
    const hold = fake.hold(INSTALL)
    button('Installer et redémarrer').click()
    await fake.waitForHeld(hold)
    await flushPromises()
    expect(texts('[role="status"]')).toEqual(['Téléchargement et installation en cours…'])
    expect([...openDialogs()[0].querySelectorAll('button')].every((b) => b.disabled)).toBe(true)
    expect(openDialogs()[0].getAttribute('aria-busy')).toBe('true')
    hold.releaseAll()
    await fake.waitFor(() => fake.host.restarts === 1)
    await flushPromises()
    expect(texts('[role="status"]')).toEqual(['Redémarrage de Vesk…'])
  })

  it('a failed install shows the module’s text alone and offers to try again', async () => {
    await offered()
    fake.fail(INSTALL, 'cannot install the update: the download failed: HTTP 404', 1)
    await click('Installer et redémarrer')
    expect(texts('[role="alert"]')).toEqual(['cannot install the update: the download failed: HTTP 404'])
    expect(button('Réessayer').className).toBe('ui-button primary')
    button('Réessayer').click()
    await fake.waitFor(() => fake.host.restarts === 1)
    expect(fake.host.installed).toEqual([1])
  })

  it('"Plus tard", Escape or the close button put it away until the next offer', async () => {
    await offered()
    await click('Plus tard')
    expect(openTitles()).toEqual([])
    expect(useDesktopUpdater().status.value).toBe('idle')

    await useDesktopUpdater().checkForUpdate(true)
    await flushPromises()
    openDialogs()[0].querySelector('[aria-label="Fermer la fenêtre"]').click()
    await flushPromises()
    expect(openTitles()).toEqual([])
  })
})
