// First start: the relay list, the onboarding and the way into the workspace.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { ORIGIN, launchChromium, openPage } from './harness.js'
import { WIDTHS, callsOf, failedLoad, finish, hostOf, start } from './screens.js'

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

const relayNotice = (page) => page.getByRole('complementary', { name: 'Connexion aux relais' })

describe.each(WIDTHS)('first start, %i pixels wide', (width) => {
  it('fetches the relay list, then creates an identity from a saved phrase', async () => {
    const relayList = {
      body: {
        schemaVersion: 1,
        network: 'mainnet',
        origins: [' Relay-One.Vesk.Example:041234 ', 'relay-one.vesk.example:41234', '10.0.0.7:9'],
      },
    }
    const opened = await start(browser, { width, relayList })
    const { page } = opened
    expect(opened.relayListRequests).toHaveLength(1)
    await expect.poll(() => relayNotice(page).count()).toBe(0)

    const create = page.getByRole('button', { name: 'Créer une nouvelle identité' })
    await create.click()
    const dialog = page.getByRole('dialog', { name: 'Sauvegardez votre phrase' })
    const phrase = (await dialog.locator('.phrase').textContent()).trim()
    expect(phrase.split(' ')).toHaveLength(12)
    const proceed = dialog.getByRole('button', { name: 'Continuer' })
    expect(await proceed.isDisabled()).toBe(true)
    await dialog.getByRole('button', { name: 'Copier la phrase' }).click()
    await dialog.getByRole('status').filter({ hasText: 'Phrase copiée dans le presse-papiers.' }).waitFor()
    expect(await dialog.getByRole('button', { name: 'Phrase copiée' }).count()).toBe(1)
    const saved = dialog.getByLabel('J’ai sauvegardé ma phrase de récupération dans un endroit sûr.')
    await saved.check()
    await saved.uncheck()
    expect(await proceed.isDisabled()).toBe(true)
    await saved.check()
    await proceed.click()

    await page.getByRole('heading', { name: 'Faites le premier pas' }).waitFor()
    const [creation] = await callsOf(page, 'native_repository:createIdentity')
    expect(creation.args.command).toEqual({
      operation: 'createIdentity',
      origins: ['relay-one.vesk.example:41234', '10.0.0.7:9'],
      seed: phrase,
    })
    expect(creation.args.expectedGeneration).toBeUndefined()
    expect(await page.getByRole('dialog').count()).toBe(0)
    const host = await hostOf(page)
    await expect.poll(async () => (await hostOf(page)).wakes).toBeGreaterThan(0)
    expect(host.origins).toEqual(['relay-one.vesk.example:41234', '10.0.0.7:9'])
    await finish(opened, expect)
  })
})

describe('the relay list at first start', () => {
  it('answering 404 shows its English detail, and "Réessayer" fetches it again', async () => {
    const opened = await start(browser, { relayList: { status: 404, body: '' } })
    const { page } = opened
    const notice = relayNotice(page)
    await notice
      .getByText('Impossible de récupérer les origines : Origins endpoint returned HTTP 404')
      .waitFor()
    await notice.getByRole('button', { name: 'Configurer les relais' }).click()
    await page.getByRole('heading', { name: 'Paramètres' }).waitFor()
    expect(await page.getByRole('heading', { name: 'Réception et notifications' }).count()).toBe(0)
    await page.getByRole('button', { name: 'Retour aux conversations' }).click()
    await page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    await notice.getByRole('button', { name: 'Réessayer' }).click()
    await expect.poll(() => opened.relayListRequests.length).toBe(2)
    await finish(opened, expect, [failedLoad(404)])
  })

  it('taking 6 seconds is given up after 5 with its English detail', async () => {
    const opened = await openPage(browser, { relayList: { delayMs: 6000 } })
    const { page } = opened
    await page.goto(`${ORIGIN}/index.html`)
    await page.getByRole('status').filter({ hasText: 'Chargement de vos données…' }).waitFor()
    await relayNotice(page)
      .getByText('Impossible de récupérer les origines : Origins download timed out after 5 seconds')
      .waitFor({ timeout: 7000 })
    expect((await hostOf(page)).origins).toEqual([])
    await finish(opened, expect)
  })
})

describe('restoring at first start', () => {
  it('sends the phrase trimmed; a phrase of spaces keeps the button disabled', async () => {
    const opened = await start(browser)
    const { page } = opened
    const field = page.getByLabel('Votre phrase de récupération')
    const restore = page.getByRole('button', { name: 'Restaurer mon identité' })
    await field.fill('   \n ')
    expect(await restore.isDisabled()).toBe(true)
    await field.fill('  alpha beta  gamma \n')
    await field.press('Enter')
    await page.getByRole('heading', { name: 'Faites le premier pas' }).waitFor()
    const [creation] = await callsOf(page, 'native_repository:createIdentity')
    expect(creation.args.command.seed).toBe('alpha beta  gamma')
    await finish(opened, expect)
  })
})
