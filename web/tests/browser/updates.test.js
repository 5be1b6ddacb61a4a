// The desktop updater's dialogs, the settings' update section and the compatibility
// banner, on the built page against the fake shell and a policy signed here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { inject } from 'vitest'
import { ORIGIN, WEB_HOST, launchChromium, openPage } from './harness.js'
import { finish, shot, start } from './screens.js'
import { makePolicyKey, policyDocument, samplePolicy } from '../support/policy-signing.js'

const IDENTITY = { label: 'me', generation: 1 }
const UPDATE = {
  version: '0.4.0',
  notes: 'Réception plus rapide sur les relais lents.\nCorrections de l’affichage des contacts.',
  date: '2026-03-02T09:00:00Z',
}
const ASK = 'Vérifier automatiquement les nouvelles versions ?'
const OFFER = 'Vesk 0.4.0 est disponible'
const INSTALL = 'plugin:updater|download_and_install'
const UNSUPPORTED =
  'Cette version de Vesk n’est plus prise en charge. La réception peut ne plus fonctionner sur certains relais.'

const policyKey = makePolicyKey(new Uint8Array(Buffer.from(inject('policySecretKey'), 'base64')))
const signed = (policy) => ({ body: policyDocument(policy, { key: policyKey }) })

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

const dialog = (page, title) => page.locator('dialog[open]', { has: page.getByRole('heading', { name: title }) })
const banner = (page) => page.getByRole('complementary', { name: 'Compatibilité de votre version' })
const fakeHost = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__veskFake.host)))
const calls = (page, key) => page.evaluate((k) => window.__veskFake.callsOf(k).length, key)
const text = async (locator) => (await locator.textContent()).trim()
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)

describe('the automatic-update question', () => {
  it.each(['light', 'dark'])('is asked once onboarded; "Accepter" turns checks on (%s)', async (colorScheme) => {
    const opened = await start(browser, {
      identity: IDENTITY,
      colorScheme,
      storage: { 'vesk.automatic-updates': null },
    })
    const { page } = opened
    const asked = dialog(page, ASK)
    await expect.poll(() => asked.isVisible()).toBe(true)
    expect(await asked.textContent()).toContain(
      'Vesk contactera au maximum une fois par jour notre serveur de téléchargement. Vous pourrez modifier ce choix dans les paramètres.',
    )
    await shot(page, `update-question-${colorScheme}`)
    await asked.getByRole('button', { name: 'Accepter' }).click()
    await expect.poll(() => stored(page, 'vesk.automatic-updates')).toBe('true')
    await expect.poll(() => calls(page, 'plugin:updater|check')).toBe(1)
    expect(await page.locator('dialog[open]').count()).toBe(0)
    await finish(opened, expect)
  })
})

describe('the update dialog', () => {
  /** Automatic checks on: the update is found at start-up and offered. */
  async function offeredAtStart(colorScheme) {
    const opened = await start(browser, {
      identity: IDENTITY,
      colorScheme,
      host: { update: UPDATE },
      storage: { 'vesk.automatic-updates': 'true' },
    })
    const offer = dialog(opened.page, OFFER)
    await expect.poll(() => offer.isVisible()).toBe(true)
    return { opened, page: opened.page, offer }
  }

  it.each(['light', 'dark'])('an update found at start-up is installed and the program restarted (%s)', async (colorScheme) => {
    const { opened, page, offer } = await offeredAtStart(colorScheme)
    expect(await offer.locator('.update-notes').textContent()).toBe(UPDATE.notes)
    await shot(page, `update-offer-${colorScheme}`)

    await page.evaluate((key) => window.__veskFake.hold(key), INSTALL)
    await offer.getByRole('button', { name: 'Installer et redémarrer' }).click()
    await expect.poll(() => text(offer.getByRole('status'))).toBe('Téléchargement et installation en cours…')
    expect(await offer.getByRole('button', { name: 'Plus tard' }).isDisabled()).toBe(true)
    await shot(page, `update-installing-${colorScheme}`)
    await page.evaluate((key) => window.__veskFake.unhold(key), INSTALL)

    await expect.poll(async () => (await fakeHost(page)).restarts).toBe(1)
    const host = await fakeHost(page)
    expect(host.installed).toEqual(host.updateHandles)
    expect(await text(offer.getByRole('status'))).toBe('Redémarrage de Vesk…')
    await finish(opened, expect)
  })

  it.each(['light', 'dark'])('a failed install shows the English text and "Réessayer" (%s)', async (colorScheme) => {
    const failure = 'cannot install the update: the signature was not made by the update key'
    const { opened, page, offer } = await offeredAtStart(colorScheme)
    await page.evaluate(([key, text]) => window.__veskFake.fail(key, text, 1), [INSTALL, failure])
    await offer.getByRole('button', { name: 'Installer et redémarrer' }).click()
    await expect.poll(() => text(offer.getByRole('alert'))).toBe(failure)
    await shot(page, `update-failed-${colorScheme}`)
    expect((await fakeHost(page)).restarts).toBe(0)

    await offer.getByRole('button', { name: 'Réessayer' }).click()
    await expect.poll(async () => (await fakeHost(page)).restarts).toBe(1)
    await finish(opened, expect)
  })

  it('"Plus tard" puts the offer away', async () => {
    const { opened, page, offer } = await offeredAtStart('light')
    await offer.getByRole('button', { name: 'Plus tard' }).click()
    await expect.poll(() => page.locator('dialog[open]').count()).toBe(0)
    expect(await calls(page, INSTALL)).toBe(0)
    await finish(opened, expect)
  })
})

describe('the settings’ update section', () => {
  it.each(['light', 'dark'])('checks on request and says what came of it (%s)', async (colorScheme) => {
    const opened = await start(browser, { identity: IDENTITY, colorScheme })
    const { page } = opened
    await page.getByRole('button', { name: /Paramètres/ }).first().click()
    const section = page.locator('section', { has: page.getByRole('heading', { name: 'Mises à jour' }) })
    const toggle = section.getByRole('button', { name: 'Vérification automatique : désactivée' })
    expect(await toggle.getAttribute('aria-pressed')).toBe('false')

    await section.getByRole('button', { name: 'Vérifier maintenant' }).click()
    await expect.poll(() => text(section.getByRole('status'))).toBe('Vesk est à jour.')
    await page.evaluate(() => window.__veskFake.fail('plugin:updater|check', 'cannot check for updates: the feed answered HTTP 503', 1))
    await section.getByRole('button', { name: 'Vérifier maintenant' }).click()
    await expect.poll(() => text(section.getByRole('alert'))).toBe(
      'Impossible de vérifier les mises à jour : cannot check for updates: the feed answered HTTP 503',
    )
    await section.scrollIntoViewIfNeeded()
    await shot(page, `update-settings-${colorScheme}`)

    await toggle.click()
    const on = section.getByRole('button', { name: 'Vérification automatique : activée' })
    expect(await on.getAttribute('aria-pressed')).toBe('true')
    expect(await stored(page, 'vesk.automatic-updates')).toBe('true')
    await finish(opened, expect)
  })
})

describe('the compatibility banner', () => {
  const now = Date.now()

  it.each(['light', 'dark'])('a signed policy with minimum 0.4.0 says the version is unsupported; its button checks for an update (%s)', async (colorScheme) => {
    const policy = samplePolicy(now, { desktop: { latestVersion: '0.4.0', minimumSupported: '0.4.0' } })
    const opened = await start(browser, {
      identity: IDENTITY,
      colorScheme,
      compatibility: signed(policy),
      host: { update: UPDATE },
    })
    const { page } = opened
    await expect.poll(() => text(banner(page).getByRole('status'))).toBe(UNSUPPORTED)
    expect(await stored(page, 'vesk.signed-compatibility-policy')).toBe(signed(policy).body)
    const request = opened.compatibilityRequests[0]
    expect(request.method()).toBe('GET')
    expect(request.headers().cookie).toBeUndefined()
    await shot(page, `compatibility-unsupported-${colorScheme}`)

    // Automatic checks are off: the banner's request is a manual check.
    expect(await calls(page, 'plugin:updater|check')).toBe(0)
    await banner(page).getByRole('button', { name: 'Vérifier la mise à jour' }).click()
    await expect.poll(() => calls(page, 'plugin:updater|check')).toBe(1)
    await expect.poll(() => dialog(page, OFFER).isVisible()).toBe(true)
    await finish(opened, expect)
  })

  it.each(['light', 'dark'])('a retirement ahead is announced with its date in French (%s)', async (colorScheme) => {
    const at = Date.UTC(2099, 6, 14, 23, 30)
    const policy = samplePolicy(now, {
      desktop: { latestVersion: '0.5.0', minimumSupported: '0.3.0', retirement: { minimumVersion: '0.4.0', at } },
    })
    const opened = await start(browser, { identity: IDENTITY, colorScheme, compatibility: signed(policy) })
    const { page } = opened
    await expect.poll(() => text(banner(page).getByRole('status'))).toBe(
      'La fin de prise en charge de cette version de Vesk est prévue pour le 14 juillet 2099.',
    )
    await shot(page, `compatibility-ending-${colorScheme}`)
    await finish(opened, expect)
  })

  it('a policy reached through a redirect is refused', async () => {
    const policy = samplePolicy(now, { desktop: { latestVersion: '0.4.0', minimumSupported: '0.4.0' } })
    const opened = await openPage(browser, {
      identity: IDENTITY,
      compatibility: { status: 302, headers: { Location: `${WEB_HOST}/policy.json` }, body: '' },
    })
    const { page } = opened
    const followed = []
    await page.route(`${WEB_HOST}/policy.json`, async (route) => {
      followed.push(route.request().url())
      await route.fulfill({ status: 200, headers: { 'Access-Control-Allow-Origin': '*' }, body: signed(policy).body })
    })
    await page.goto(`${ORIGIN}/index.html`)
    // The browser reports the refused redirect as a failed load.
    const refused = 'console error: Failed to load resource: net::ERR_FAILED'
    await expect.poll(() => opened.problems).toContain(refused)
    opened.problems.splice(opened.problems.indexOf(refused), 1)
    expect(followed).toEqual([])
    expect(await banner(page).count()).toBe(0)
    expect(await stored(page, 'vesk.signed-compatibility-policy')).toBeNull()
    await finish(opened, expect)
  })
})
