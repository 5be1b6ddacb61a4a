// The settings: relays with their normalisation and failures, the theme, the keys,
// restoring and deleting everything.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { WIDTHS, callsOf, failedLoad, finish, hostOf, me, start } from './screens.js'

const ready = { label: 'me', generation: 1 }
const saved = ['relay-one.vesk.example:41234']

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

async function openSettings(options = {}) {
  const opened = await start(browser, { identity: ready, host: { origins: [...saved] }, ...options })
  await opened.page.getByRole('button', { name: 'Paramètres' }).click()
  await opened.page.getByRole('heading', { name: 'Paramètres' }).waitFor()
  return opened
}

const relayFeedback = (page) =>
  page.locator('.origins-list ~ [role="status"]')
const fields = (page) =>
  page.locator('.origins-list input').evaluateAll((inputs) => inputs.map((input) => input.value))

describe('the relay list', () => {
  it('saves normalised and de-duplicated, and reports each failure in its words', async () => {
    const opened = await openSettings({ relayList: { status: 503, body: '' } })
    const { page } = opened
    expect(await fields(page)).toEqual(saved)
    const save = page.getByRole('button', { name: 'Sauvegarder' })
    await page.getByRole('button', { name: 'Ajouter un relais' }).click()
    await page.getByLabel('Relais 2', { exact: true }).fill('  Relay-Two.Vesk.EXAMPLE:000443 ')
    await page.getByRole('button', { name: 'Ajouter un relais' }).click()
    await page.getByLabel('Relais 3', { exact: true }).fill('relay-two.vesk.example:443')
    await save.click()
    await relayFeedback(page).filter({ hasText: 'Relais sauvegardés.' }).waitFor()
    expect(await fields(page)).toEqual([...saved, 'relay-two.vesk.example:443'])
    const [configure] = await callsOf(page, 'native_repository:configureRelays')
    expect(configure.args.command).toEqual({
      operation: 'configureRelays',
      origins: [...saved, 'relay-two.vesk.example:443'],
      mode: 'configured',
    })

    const failures = [
      ['', 'Impossible de sauvegarder : Origin must use DNS or IPv4 host:port, without a URL scheme'],
      ['https://relay.example:1', 'Impossible de sauvegarder : Origin must use DNS or IPv4 host:port, without a URL scheme'],
      ['relay.example:70000', 'Impossible de sauvegarder : Invalid origin port'],
      ['300.1.1.1:80', 'Impossible de sauvegarder : Invalid origin IPv4 address'],
    ]
    await page.getByRole('button', { name: 'Ajouter un relais' }).click()
    for (const [typed, message] of failures) {
      await page.getByLabel('Relais 3', { exact: true }).fill(typed)
      await save.click()
      await relayFeedback(page).filter({ hasText: message }).waitFor()
      expect(await relayFeedback(page).getAttribute('class')).toContain('error')
    }
    expect(await callsOf(page, 'native_repository:configureRelays')).toHaveLength(1)

    await page.getByRole('button', { name: 'Supprimer le relais 3' }).click()
    await page.evaluate(() => window.__veskFake.fail('native_repository:configureRelays', 'invalid relay address', 1))
    await save.click()
    await relayFeedback(page).filter({ hasText: 'Impossible de sauvegarder : erreur inconnue' }).waitFor()

    await page.getByRole('button', { name: 'Récupérer les relais' }).click()
    await relayFeedback(page)
      .filter({ hasText: 'Impossible de récupérer les origines : Origins endpoint returned HTTP 503' })
      .waitFor()
    expect(await fields(page)).toEqual([...saved, 'relay-two.vesk.example:443'])

    await page.getByRole('button', { name: 'Supprimer le relais 2' }).click()
    await page.getByRole('button', { name: 'Supprimer le relais 1' }).click()
    await save.click()
    await relayFeedback(page).filter({ hasText: 'Relais sauvegardés.' }).waitFor()
    expect((await hostOf(page)).origins).toEqual([])
    await finish(opened, expect, [failedLoad(503)])
  })

  it('"Récupérer les relais" fills the fields only; the mode is saved with the saved list', async () => {
    const opened = await openSettings()
    const { page } = opened
    await page.getByRole('button', { name: 'Récupérer les relais' }).click()
    await relayFeedback(page)
      .filter({ hasText: 'Origines récupérées. Cliquez sur Sauvegarder pour les appliquer.' })
      .waitFor()
    expect(await fields(page)).toEqual(['relay-one.vesk.example:41234', 'relay-two.vesk.example:41234'])
    expect((await hostOf(page)).origins).toEqual(saved)

    const mode = page.getByLabel('Choix des relais')
    await mode.selectOption('automatic')
    await expect.poll(async () => (await hostOf(page)).relayMode).toBe('automatic')
    const [configure] = await callsOf(page, 'native_repository:configureRelays')
    expect(configure.args.command.origins).toEqual(saved)
    expect(await relayFeedback(page).count()).toBe(0)

    await page.evaluate(() => window.__veskFake.fail('native_repository:configureRelays', 'persistent storage failed', 1))
    await mode.selectOption('configured')
    await relayFeedback(page).filter({ hasText: 'Impossible d’enregistrer ce choix. Réessayez.' }).waitFor()
    expect(await mode.inputValue()).toBe('automatic')
    await finish(opened, expect)
  })
})

describe('the theme', () => {
  it('follows the choice at once, stores it, and keeps it after a reload', async () => {
    const opened = await openSettings({ colorScheme: 'dark' })
    const { page } = opened
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme)
    const stored = () => page.evaluate(() => localStorage.getItem('vesk.appearance'))
    const select = page.getByLabel('Thème de l’application')
    expect(await select.inputValue()).toBe('system')
    expect(await theme()).toBe('dark')
    for (const [choice, applied] of [
      ['light', 'light'],
      ['dark', 'dark'],
      ['system', 'dark'],
      ['light', 'light'],
    ]) {
      await select.selectOption(choice)
      expect(await theme()).toBe(applied)
      expect(await stored()).toBe(choice)
    }
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(247, 246, 243)')
    await page.reload()
    await page.getByRole('button', { name: 'Paramètres' }).click()
    expect(await theme()).toBe('light')
    expect(await page.getByLabel('Thème de l’application').inputValue()).toBe('light')
    await finish(opened, expect)
  })
})

describe('the identity', () => {
  it('copies a key, and restores another identity from a trimmed phrase', async () => {
    const opened = await openSettings()
    const { page } = opened
    expect(await page.locator('.value-container code').allTextContents()).toEqual([
      me.identityPublicKey,
      me.encryptionPublicKey,
    ])
    await page.getByRole('button', { name: 'Copier la clé d’identité' }).click()
    await page.getByRole('status').filter({ hasText: 'Clé copiée dans le presse-papiers.' }).waitFor()

    await page.getByRole('button', { name: 'Restaurer mon identité' }).click()
    const dialog = page.getByRole('dialog', { name: 'Restaurer mon identité' })
    const restore = dialog.getByRole('button', { name: 'Restaurer', exact: true })
    await dialog.getByLabel('Phrase de récupération').fill('   ')
    expect(await restore.isDisabled()).toBe(true)
    await dialog.getByLabel('Phrase de récupération').fill('  un deux trois ')
    await restore.click()
    await page.getByRole('heading', { name: 'Faites le premier pas' }).waitFor()
    const [creation] = await callsOf(page, 'native_repository:createIdentity')
    expect(creation.args.command).toMatchObject({ operation: 'createIdentity', seed: 'un deux trois' })
    expect(creation.args.expectedGeneration).toBe(1)
    expect(await dialog.count()).toBe(0)
    await finish(opened, expect)
  })
})

describe.each(WIDTHS)('deleting everything, %i pixels wide', (width) => {
  it('needs exactly "SUPPRIMER", then returns to the onboarding with the relay notice', async () => {
    const opened = await openSettings({ width })
    const { page } = opened
    await page.getByRole('button', { name: 'Supprimer toutes les données' }).click()
    const dialog = page.getByRole('dialog', { name: 'Supprimer toutes les données ?' })
    const confirm = dialog.getByLabel('Saisissez SUPPRIMER pour confirmer')
    const remove = dialog.getByRole('button', { name: 'Supprimer tout' })
    for (const typed of ['supprimer', ' SUPPRIMER', 'SUPPRIMER ', 'SUPPRIME']) {
      await confirm.fill(typed)
      expect(await remove.isDisabled()).toBe(true)
    }
    await confirm.fill('SUPPRIMER')
    await remove.click()
    await page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    await page
      .getByRole('complementary', { name: 'Connexion aux relais' })
      .getByText('Relais effacés. Récupérez les relais ou configurez-les manuellement.')
      .waitFor()
    const host = await hostOf(page)
    expect(host.identity).toBeNull()
    expect(await dialog.count()).toBe(0)
    await finish(opened, expect)
  })
})
