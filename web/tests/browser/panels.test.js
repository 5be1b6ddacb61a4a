// The reception and notification panels: status and history, the reception settings,
// the notification permission and the diagnostics journal.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { callsOf, finish, hostOf, shot, start } from './screens.js'
import { journal } from './fixtures.js'

const ready = { label: 'me', generation: 1 }
const SEEN = 'vesk_notification_explanation_v1'

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

async function openSettings(host = {}, options = {}) {
  const opened = await start(browser, {
    identity: ready,
    host: { origins: ['relay.vesk.example:41234'], ...host },
    ...options,
  })
  await opened.page.getByRole('button', { name: 'Paramètres' }).click()
  await opened.page.getByRole('heading', { name: 'Réception et notifications' }).waitFor()
  return opened
}

const block = (page) => page.locator('section.reception-preferences')
const states = (page) => block(page).locator(':scope > p[role="status"]').allTextContents()

describe('the reception block', () => {
  it('shows the history and status as they change, and its failures', async () => {
    const opened = await openSettings()
    const { page } = opened
    const history = block(page).locator('dl[aria-label="État de réception"]')
    await expect.poll(() => history.locator('dd').allTextContents()).toEqual(['Pas encore', 'Pas encore'])
    await expect.poll(() => states(page)).toEqual(['Prêt à recevoir. Arrière-plan disponible. '])

    const at = Date.UTC(2026, 0, 15, 9, 30)
    await page.evaluate((time) => {
      const fake = window.__veskFake
      fake.host.history = { lastAttemptAt: time, lastSuccessAt: null, outcome: 'busy' }
      fake.host.loopState = 'paused'
      fake.emit('vesk-reception-status')
    }, at)
    await expect
      .poll(() => states(page))
      .toEqual(['Réception en pause. Arrière-plan disponible. ', 'État du dernier passage inconnu'])
    expect(await history.locator('dd').allTextContents()).toEqual([
      new Date(at).toLocaleString('fr-FR', { timeZone: 'Europe/Paris' }),
      'Pas encore',
    ])

    await page.evaluate(() => {
      const fake = window.__veskFake
      fake.host.history = { lastAttemptAt: 1, lastSuccessAt: 1, outcome: 'no-relays' }
      fake.finishReceptionRun()
    })
    await expect.poll(() => states(page)).toContain('Aucun relais configuré')

    await page.evaluate(() => {
      const fake = window.__veskFake
      fake.fail('native_repository:receptionHistory', 'persistent storage failed', 1)
      fake.emit('vesk-reception-status')
    })
    await expect.poll(() => states(page)).toContain('État de réception indisponible.')
    await finish(opened, expect)
  })

  it('saves each setting through the host; a failure keeps the stored values', async () => {
    const opened = await openSettings({ permission: 'granted' }, { storage: { [SEEN]: 'seen' } })
    const { page } = opened
    const background = page.getByLabel('Recevoir les messages en arrière-plan')
    const notifications = page.getByLabel('Notifications de nouveaux messages')
    const content = page.getByLabel('Contenu des notifications')
    await background.click()
    await expect.poll(() => background.isChecked()).toBe(false)
    await expect.poll(() => states(page)).toEqual(['Prêt à recevoir. Arrière-plan désactivé. '])
    await content.selectOption('preview')
    await expect.poll(async () => (await hostOf(page)).settings.notificationContent).toBe('preview')

    await page.evaluate(() => window.__veskFake.fail('native_repository:updateSettings', 'persistent storage failed', 1))
    await background.click()
    await block(page)
      .getByRole('alert')
      .filter({ hasText: 'Impossible d’enregistrer ce réglage. Réessayez.' })
      .waitFor()
    expect(await background.isChecked()).toBe(false)

    expect(await block(page).getByRole('complementary', { name: 'Autorisation des notifications' }).count()).toBe(1)
    await notifications.click()
    await expect.poll(() => content.isDisabled()).toBe(true)
    expect(await block(page).getByRole('complementary', { name: 'Autorisation des notifications' }).count()).toBe(0)
    expect((await hostOf(page)).settings).toEqual({
      backgroundEnabled: false,
      notificationsEnabled: false,
      notificationContent: 'preview',
    })
    const saves = await callsOf(page, 'native_repository:updateSettings')
    expect(saves.map((call) => call.args.command.settings)).toEqual([
      { backgroundEnabled: false, notificationsEnabled: true, notificationContent: 'contact' },
      { backgroundEnabled: false, notificationsEnabled: true, notificationContent: 'preview' },
      { backgroundEnabled: true, notificationsEnabled: true, notificationContent: 'preview' },
      { backgroundEnabled: false, notificationsEnabled: false, notificationContent: 'preview' },
    ])
    await finish(opened, expect)
  })
})

describe('the notification permission', () => {
  const panels = (page) => page.getByRole('complementary', { name: 'Autorisation des notifications' })

  it('denied: the blocked text and its action in both places; a failing action says so', async () => {
    const opened = await start(browser, {
      identity: ready,
      host: { origins: ['relay.vesk.example:41234'], permission: 'denied' },
      storage: { [SEEN]: 'seen' },
      faults: [['native_notification_permission_action', 'notification-unavailable']],
    })
    const { page } = opened
    const top = panels(page)
    await top.getByText('Les notifications sont bloquées dans les réglages du système.', { exact: false }).waitFor()
    await top.getByRole('button', { name: 'Réglages des notifications' }).click()
    await top
      .getByRole('alert')
      .filter({
        hasText:
          'Impossible d’ouvrir les réglages de notification. Réessayez lorsque Vesk est au premier plan.',
      })
      .waitFor()
    expect((await callsOf(page, 'native_notification_permission_action'))[0].args).toEqual({ settings: true })
    await page.getByRole('button', { name: 'Paramètres' }).click()
    await block(page).getByRole('button', { name: 'Réglages des notifications' }).waitFor()
    expect(await panels(page).count()).toBe(1)
    await finish(opened, expect)
  })

  it('not requested: asking marks the explanation seen; granted and seen stays in the settings only', async () => {
    const opened = await start(browser, { identity: ready, host: { origins: ['relay.vesk.example:41234'] } })
    const { page } = opened
    const top = panels(page)
    await top.getByText('Vesk peut vous avertir lorsqu’un message est reçu.', { exact: false }).waitFor()
    await shot(page, 'notification-panel-light-800')
    await page.evaluate(() => {
      // The system's answer to the request, as the host reports it.
      window.__veskFake.host.permission = 'granted'
    })
    await top.getByRole('button', { name: 'Autoriser les notifications' }).click()
    await expect.poll(() => top.count()).toBe(0)
    expect(await page.evaluate((key) => localStorage.getItem(key), SEEN)).toBe('seen')
    expect((await hostOf(page)).permissionActions).toEqual(['request'])

    await page.getByRole('button', { name: 'Paramètres' }).click()
    const inBlock = block(page).getByRole('complementary', { name: 'Autorisation des notifications' })
    await inBlock.getByRole('status').filter({ hasText: 'Notifications autorisées par le système.' }).waitFor()
    expect(await inBlock.getByRole('button', { name: 'Compris' }).count()).toBe(0)
    await finish(opened, expect)
  })

  it('an unreadable permission is said alone', async () => {
    const opened = await openSettings({ permissionUnavailable: true })
    const { page } = opened
    const inBlock = block(page).getByRole('complementary', { name: 'Autorisation des notifications' })
    await inBlock.getByRole('alert').filter({ hasText: 'Impossible de vérifier l’autorisation des notifications.' }).waitFor()
    expect(await inBlock.getByRole('button').count()).toBe(0)
    await finish(opened, expect)
  })
})

describe('the diagnostics journal', () => {
  it('shows 50, 100 then all of 120 entries; reloading shows 50 again; reopening reads it again', async () => {
    const entries = journal(120)
    const opened = await openSettings({ diagnostics: entries })
    const { page } = opened
    const details = page.locator('details.reception-diagnostics')
    await details.getByText('Diagnostics de réception').click()
    const items = details.locator('ol > li')
    const more = details.getByRole('button', { name: 'Afficher davantage' })
    await expect.poll(() => items.count()).toBe(50)
    await more.click()
    await expect.poll(() => items.count()).toBe(100)
    await more.click()
    await expect.poll(() => items.count()).toBe(120)
    expect(await more.count()).toBe(0)
    await details.getByRole('button', { name: 'Actualiser le journal' }).click()
    await expect.poll(() => items.count()).toBe(50)

    const first = items.nth(0)
    expect(await first.locator('strong').textContent()).toBe('Synchronisation terminée — Arrière-plan desktop')
    expect(await first.locator('dt').allTextContents()).toEqual([
      'État de l’application',
      'Date demandée',
      'Début réel du passage',
      'Fin réelle du passage',
      'Durée',
      'Résultat',
      'Passages / relais',
      'Messages / doublons / rejets',
      'Confirmations réussies / échouées / différées',
    ])
    expect((await first.locator('dd').allTextContents()).slice(4)).toEqual([
      '800 ms',
      'completed',
      '1 / 2',
      '0 / 0 / 0',
      '0 / 0 / 0',
    ])
    const scheduled = items.nth(1)
    expect(await scheduled.locator('strong').textContent()).toBe('Planification acceptée — Premier plan')
    expect((await scheduled.locator('dt').allTextContents()).slice(2, 4)).toEqual([
      'Début de l’événement',
      'Fin de l’événement',
    ])
    expect(await items.nth(4).locator('dd').nth(1).textContent()).toBe('Non renseignée')

    await details.getByText('Diagnostics de réception').click()
    await page.evaluate(() => window.__veskFake.fail('native_repository:diagnostics', 'persistent storage failed', 1))
    await details.getByText('Diagnostics de réception').click()
    await details.getByRole('alert').filter({ hasText: 'Journal local indisponible. Réessayez.' }).waitFor()
    expect(await callsOf(page, 'native_repository:diagnostics')).toHaveLength(3)
    expect((await callsOf(page, 'native_ios_test_mode')).length).toBeGreaterThan(0)
    await finish(opened, expect)
  })
})
