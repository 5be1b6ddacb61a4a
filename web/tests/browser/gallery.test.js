// Screenshots of the main screens in both themes at both widths, for people to look at;
// every page must also stay clean under the policy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { WIDTHS, finish, shot, start } from './screens.js'
import { journal, workspaceHost } from './fixtures.js'

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

const THEMES = ['light', 'dark']
const ready = { label: 'me', generation: 1 }
const granted = { permission: 'granted' }
const seen = { vesk_notification_explanation_v1: 'seen' }

describe.each(THEMES)('the %s theme', (theme) => {
  describe.each(WIDTHS)('%i pixels wide', (width) => {
    const name = (screen) => `${screen}-${theme}-${width}`
    const open = (options = {}) =>
      start(browser, { width, height: 760, colorScheme: theme, ...options })

    it('onboarding and the phrase dialog', async () => {
      const opened = await open()
      const { page } = opened
      await page.getByText('Commencez une conversation').waitFor()
      await shot(page, name('onboarding'))
      await page.getByRole('button', { name: 'Créer une nouvelle identité' }).click()
      await page.getByRole('dialog', { name: 'Sauvegardez votre phrase' }).waitFor()
      await page.getByLabel('J’ai sauvegardé ma phrase de récupération dans un endroit sûr.').check()
      await shot(page, name('onboarding-phrase'))
      await finish(opened, expect)
    })

    it('the workspace, a conversation, the contacts and the dialogs', async () => {
      const opened = await open({ identity: ready, host: { ...workspaceHost(), ...granted }, storage: seen })
      const { page } = opened
      await page.getByRole('button', { name: /^Conversation avec Alice Martin/ }).waitFor()
      await shot(page, name('home'))
      await page.getByRole('button', { name: /^Conversation avec Alice Martin/ }).click()
      await page.getByRole('region', { name: 'Historique des messages' }).waitFor()
      await shot(page, name('chat'))
      await page.getByRole('button', { name: 'Retour aux conversations' }).click()
      await page.getByRole('button', { name: /^Contacts/ }).click()
      await shot(page, name('contacts'))
      await page.getByRole('button', { name: 'Ajouter un contact' }).first().click()
      await page.getByRole('dialog', { name: 'Ajouter un contact' }).waitFor()
      await shot(page, name('add-contact'))
      await page.getByRole('button', { name: /Saisir les clés manuellement/ }).click()
      await page.getByRole('button', { name: 'Ajouter', exact: true }).click()
      await page.getByText('Clé d’identité requise').waitFor()
      await shot(page, name('add-manually'))
      await page.getByRole('button', { name: 'Annuler' }).click()
      await page.getByRole('button', { name: 'Partager mon identité' }).click()
      await page.getByRole('img', { name: 'QR code de vos clés publiques Vesk' }).waitFor()
      await shot(page, name('share'))
      await finish(opened, expect)
    })

    it('the settings, the reception block and its journal', async () => {
      const now = Date.now()
      const history = { lastAttemptAt: now - 60_000, lastSuccessAt: now - 60_000, outcome: 'completed' }
      const host = { ...workspaceHost(now), history, diagnostics: journal(3, now) }
      const opened = await open({ identity: ready, host })
      const { page } = opened
      await page.getByRole('button', { name: 'Paramètres' }).click()
      await page.getByRole('heading', { name: 'Paramètres' }).waitFor()
      await page.getByText('Dernier passage terminé').waitFor()
      await shot(page, name('settings'))
      await page.getByRole('heading', { name: 'Réception et notifications' }).scrollIntoViewIfNeeded()
      await shot(page, name('settings-reception'))
      await page.getByText('Diagnostics de réception').click()
      await page.getByText('Synchronisation terminée — Arrière-plan desktop').first().scrollIntoViewIfNeeded()
      await shot(page, name('settings-journal'))
      await page.getByRole('button', { name: 'Restaurer mon identité' }).click()
      const restore = page.getByRole('dialog', { name: 'Restaurer mon identité' })
      await restore.getByLabel('Phrase de récupération').fill('abandon ability able about above absent')
      await shot(page, name('settings-restore'))
      await restore.getByRole('button', { name: 'Annuler' }).click()
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0)
      await page.getByRole('button', { name: 'Supprimer toutes les données' }).click()
      await page.getByLabel('Saisissez SUPPRIMER pour confirmer').fill('SUPPRIMER')
      await shot(page, name('settings-delete'))
      await finish(opened, expect)
    })
  })
})
