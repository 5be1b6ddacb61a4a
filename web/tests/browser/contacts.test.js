// Adding contacts by typed keys, by an image file and by camera, and changing them.
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { rmSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from './harness.js'
import { WIDTHS, callsOf, contact, finish, hostOf, me, peerKeys, shot, start } from './screens.js'
import { qrPng, writeQrVideo } from './qr-fixtures.js'

const ready = { label: 'me', generation: 1 }
const dana = peerKeys('dana')
const danaCode = (extra = {}) =>
  JSON.stringify({ identity: dana.identityPublicKey, encryption: dana.encryptionPublicKey, ...extra })
const cameraVideo = join(tmpdir(), `vesk-camera-${process.pid}.y4m`)

let browser
let cameraBrowser
beforeAll(async () => {
  writeQrVideo(cameraVideo, danaCode({ name: 'Dana Scully' }))
  browser = await launchChromium()
  cameraBrowser = await launchChromium({ camera: cameraVideo })
})
afterAll(async () => {
  await browser?.close()
  await cameraBrowser?.close()
  rmSync(cameraVideo, { force: true })
})

const open = (options = {}) =>
  start(browser, { identity: ready, host: { origins: ['relay.vesk.example:41234'] }, ...options })

async function openAddDialog(page) {
  await page.getByRole('button', { name: 'Ajouter un contact' }).first().click()
  return page.getByRole('dialog', { name: 'Ajouter un contact' })
}

describe('adding a contact by its typed keys', () => {
  it('checks the identity key first, then the encryption key, and stores them trimmed', async () => {
    const opened = await open()
    const { page } = opened
    const add = await openAddDialog(page)
    await add.getByRole('button', { name: /Saisir les clés manuellement/ }).click()
    const manual = page.getByRole('dialog', { name: 'Ajouter un contact manuellement' })
    const submit = manual.getByRole('button', { name: 'Ajouter', exact: true })
    await submit.click()
    expect(await manual.getByRole('alert').textContent()).toBe('Clé d’identité requise')
    await manual.getByLabel('Clé publique d’identité').fill(`  ${dana.identityPublicKey} `)
    await submit.click()
    expect(await manual.getByRole('alert').textContent()).toBe('Clé de chiffrement requise')
    await manual.getByLabel('Clé publique de chiffrement').fill(`\t${dana.encryptionPublicKey}  `)
    await manual.getByLabel('Nom du contact (facultatif)').fill('   ')
    await submit.click()
    await expect.poll(() => manual.count()).toBe(0)
    const [put] = await callsOf(page, 'native_repository:putContact')
    expect(put.args.command.contact).toMatchObject(dana)
    expect(put.args.command.contact).not.toHaveProperty('name')
    await page.getByRole('button', { name: /^Contacts/ }).click()
    await page.getByRole('button', { name: 'Écrire à Contact sans nom' }).waitFor()
    await finish(opened, expect)
  })

  it('a failed save keeps the dialog open with its fields and says so', async () => {
    const opened = await open({ faults: [['native_repository:putContact', 'invalid encoding']] })
    const { page } = opened
    const add = await openAddDialog(page)
    await add.getByRole('button', { name: /Saisir les clés manuellement/ }).click()
    const manual = page.getByRole('dialog', { name: 'Ajouter un contact manuellement' })
    await manual.getByLabel('Clé publique d’identité').fill('not-a-key')
    await manual.getByLabel('Clé publique de chiffrement').fill('neither')
    await manual.getByRole('button', { name: 'Ajouter', exact: true }).click()
    await manual
      .getByRole('alert')
      .filter({ hasText: 'Impossible d’enregistrer cette modification. Réessayez.' })
      .waitFor()
    expect(await manual.getByLabel('Clé publique d’identité').inputValue()).toBe('not-a-key')
    expect((await hostOf(page)).contacts).toEqual([])
    await finish(opened, expect)
  })
})

describe('renaming and removing', () => {
  it('renames, removes a contact whose conversation stays, and deletes the conversation', async () => {
    const alice = peerKeys('alice').identityPublicKey
    const host = {
      origins: ['relay.vesk.example:41234'],
      contacts: [contact('alice', 'Alice')],
      conversations: [{ peerPublicKey: alice, lastMessage: 'Salut', lastMessageAt: Date.now(), unread: 0 }],
      messages: {},
    }
    const opened = await open({ host })
    const { page } = opened
    await page.getByRole('button', { name: /^Contacts/ }).click()
    await page.getByRole('button', { name: 'Modifier Alice' }).click()
    const edit = page.getByRole('dialog', { name: 'Modifier le contact' })
    expect(await edit.getByLabel('Nom du contact').inputValue()).toBe('Alice')
    await edit.getByLabel('Nom du contact').fill('Alice Liddell')
    await edit.getByRole('button', { name: 'Enregistrer' }).click()
    await page.getByRole('button', { name: 'Écrire à Alice Liddell' }).waitFor()
    await page.getByRole('button', { name: 'Supprimer Alice Liddell' }).click()
    await page.getByRole('dialog', { name: 'Supprimer le contact ?' }).getByRole('button', { name: 'Supprimer' }).click()
    await page.getByRole('heading', { name: 'Votre réseau commence ici' }).waitFor()
    await page.getByRole('button', { name: 'Conversations' }).click()
    await page.getByRole('button', { name: 'Supprimer la conversation avec Contact sans nom' }).click()
    await page
      .getByRole('dialog', { name: 'Supprimer la conversation ?' })
      .getByRole('button', { name: 'Supprimer' })
      .click()
    await page.getByRole('heading', { name: 'Faites le premier pas' }).waitFor()
    const after = await hostOf(page)
    expect(after.conversations).toEqual([])
    expect(after.contacts).toEqual([])
    await finish(opened, expect)
  })
})

describe('adding a contact from an image file', () => {
  async function chooseImage(page, add, file) {
    const chooser = page.waitForEvent('filechooser')
    await add.getByRole('button', { name: /Importer une image/ }).click()
    await (await chooser).setFiles(file)
  }

  it('a code opens "Nouveau contact"; a picture without a code and a foreign code say so', async () => {
    const opened = await open()
    const { page } = opened
    const add = await openAddDialog(page)
    const png = (name, text) => qrPng(text).then((buffer) => ({ name, mimeType: 'image/png', buffer }))
    const logo = {
      name: 'logo.svg',
      mimeType: 'image/svg+xml',
      buffer: Buffer.from(await import('node:fs').then((fs) => fs.readFileSync(fileURLToPath(new URL('../../public/favicon.svg', import.meta.url))))),
    }
    const cases = [
      [logo, 'Aucun QR code trouvé dans l’image. Choisissez une autre image.'],
      [await png('text.png', 'bonjour'), 'Aucun QR code trouvé dans l’image. Choisissez une autre image.'],
      [await png('foreign.png', '{"identity":"abc"}'), 'QR code invalide'],
      [await png('foreign.png', '{"identity":"abc"}'), 'QR code invalide'],
    ]
    for (const [file, message] of cases) {
      await page.evaluate(() => document.querySelector('input[type="file"]').files.length)
      await chooseImage(page, add, file)
      await add.getByRole('alert').filter({ hasText: message }).waitFor()
    }
    await add.getByRole('button', { name: 'Fermer la fenêtre' }).click()
    expect(await page.locator('.content > [role="alert"]').textContent()).toBe('QR code invalide')

    const again = await openAddDialog(page)
    await chooseImage(page, again, await png('dana.png', danaCode()))
    const confirm = page.getByRole('dialog', { name: 'Nouveau contact' })
    await confirm.waitFor()
    expect(await again.count()).toBe(0)
    expect(await confirm.locator('.modal-avatar').textContent()).toBe('?')
    expect(await confirm.locator('.key-preview').textContent()).toBe(
      `Clé d’identité : ${dana.identityPublicKey}`,
    )
    await confirm.getByLabel('Nom du contact (facultatif)').fill('Dana  K. Scully ')
    expect(await confirm.locator('.modal-avatar').textContent()).toBe('DS')
    await confirm.getByRole('button', { name: 'Ajouter' }).click()
    await expect.poll(() => confirm.count()).toBe(0)
    const [put] = await callsOf(page, 'native_repository:putContact')
    expect(put.args.command.contact).toMatchObject({ ...dana, name: 'Dana  K. Scully ' })
    expect(await page.locator('.content > [role="alert"]').count()).toBe(0)
    await finish(opened, expect)
  })
})

describe('the own code', () => {
  it('is drawn 280 pixels wide and reads back as the two public keys', async () => {
    const opened = await open()
    const { page } = opened
    await page.getByRole('button', { name: 'Partager mon identité' }).click()
    const image = page.getByRole('img', { name: 'QR code de vos clés publiques Vesk' })
    const source = await image.getAttribute('src')
    expect(source.startsWith('data:image/png;base64,')).toBe(true)
    expect(await image.evaluate((img) => img.naturalWidth)).toBe(280)
    await page.getByRole('dialog', { name: 'Partager mon identité' }).getByRole('button', { name: 'Fermer', exact: true }).click()

    const add = await openAddDialog(page)
    const chooser = page.waitForEvent('filechooser')
    await add.getByRole('button', { name: /Importer une image/ }).click()
    const buffer = Buffer.from(source.slice(source.indexOf(',') + 1), 'base64')
    await (await chooser).setFiles({ name: 'moi.png', mimeType: 'image/png', buffer })
    const confirm = page.getByRole('dialog', { name: 'Nouveau contact' })
    await confirm.getByText(`Clé d’identité : ${me.identityPublicKey}`).waitFor()
    await confirm.getByRole('button', { name: 'Ajouter' }).click()
    const [put] = await callsOf(page, 'native_repository:putContact')
    expect(put.args.command.contact).toMatchObject({
      identityPublicKey: me.identityPublicKey,
      encryptionPublicKey: me.encryptionPublicKey,
    })
    await finish(opened, expect)
  })
})

describe.each(WIDTHS)('adding a contact with the camera, %i pixels wide', (width) => {
  it('reads the code from the camera, fills in the name and stops the camera', async () => {
    const opened = await start(cameraBrowser, {
      width,
      identity: ready,
      host: { origins: ['relay.vesk.example:41234'] },
      permissions: ['camera'],
    })
    const { page } = opened
    const add = await openAddDialog(page)
    await add.getByRole('button', { name: /Scanner un QR code/ }).click()
    const scan = page.getByRole('dialog', { name: 'Scanner un QR code' })
    const confirm = page.getByRole('dialog', { name: 'Nouveau contact' })
    await confirm.waitFor()
    expect(await scan.count()).toBe(0)
    expect(await page.locator('#qr-reader').count()).toBe(0)
    expect(await confirm.getByLabel('Nom du contact (facultatif)').inputValue()).toBe('Dana Scully')
    expect(await confirm.locator('.modal-avatar').textContent()).toBe('DS')
    await confirm.getByRole('button', { name: 'Ajouter' }).click()
    await page.getByRole('button', { name: /^Contacts/ }).click()
    await page.getByRole('button', { name: 'Écrire à Dana Scully' }).waitFor()
    // The reader released the camera: no video track is still live.
    expect(await page.evaluate(() => document.querySelectorAll('video').length)).toBe(0)
    await finish(opened, expect)
  })
})

describe('camera failures', () => {
  it('without a camera: "Aucune caméra détectée." and "Réessayer" lists the cameras again', async () => {
    const opened = await open()
    const { page } = opened
    const add = await openAddDialog(page)
    await add.getByRole('button', { name: /Scanner un QR code/ }).click()
    const scan = page.getByRole('dialog', { name: 'Scanner un QR code' })
    await scan.getByRole('alert').filter({ hasText: 'Aucune caméra détectée.' }).waitFor()
    await scan.getByRole('button', { name: 'Réessayer' }).click()
    await scan.getByRole('alert').filter({ hasText: 'Aucune caméra détectée.' }).waitFor()
    await scan.getByRole('button', { name: 'Annuler le scan' }).click()
    await expect.poll(() => scan.count()).toBe(0)
    expect(await page.locator('.content > [role="alert"]').count()).toBe(0)
    await finish(opened, expect)
  })

  it('permission denied: the camera message says how to allow it', async () => {
    const opened = await start(cameraBrowser, { identity: ready, host: { origins: ['relay.vesk.example:41234'] } })
    const { page } = opened
    const add = await openAddDialog(page)
    await add.getByRole('button', { name: /Scanner un QR code/ }).click()
    const scan = page.getByRole('dialog', { name: 'Scanner un QR code' })
    await scan
      .getByRole('alert')
      .filter({
        hasText:
          'Accès à la caméra refusé. Autorisez Vesk à utiliser votre webcam dans les réglages système, puis réessayez.',
      })
      .waitFor()
    expect(await scan.getByRole('button', { name: 'Réessayer' }).count()).toBe(1)
    await shot(page, 'scan-denied-light-800')
    await finish(opened, expect)
  })
})

describe('a change is sent once', () => {
  const alice = peerKeys('alice').identityPublicKey
  const host = {
    origins: ['relay.vesk.example:41234'],
    contacts: [contact('alice', 'Alice')],
    conversations: [{ peerPublicKey: alice, lastMessage: 'Salut', lastMessageAt: Date.now(), unread: 0 }],
    messages: {},
  }
  const contactsTab = (page) => page.getByRole('button', { name: /^Contacts/ }).click()

  // [what is saved, the operation, how its dialog opens: resolves to [dialog, action]]
  const cases = [
    ['a typed contact', 'putContact', async (page) => {
      const add = await openAddDialog(page)
      await add.getByRole('button', { name: /Saisir les clés manuellement/ }).click()
      const manual = page.getByRole('dialog', { name: 'Ajouter un contact manuellement' })
      await manual.getByLabel('Clé publique d’identité').fill(dana.identityPublicKey)
      await manual.getByLabel('Clé publique de chiffrement').fill(dana.encryptionPublicKey)
      return [manual, 'Ajouter']
    }],
    ['a contact read from an image', 'putContact', async (page) => {
      const add = await openAddDialog(page)
      const chooser = page.waitForEvent('filechooser')
      await add.getByRole('button', { name: /Importer une image/ }).click()
      const buffer = await qrPng(danaCode())
      await (await chooser).setFiles({ name: 'dana.png', mimeType: 'image/png', buffer })
      return [page.getByRole('dialog', { name: 'Nouveau contact' }), 'Ajouter']
    }],
    ['a new name', 'putContact', async (page) => {
      await contactsTab(page)
      await page.getByRole('button', { name: 'Modifier Alice' }).click()
      const edit = page.getByRole('dialog', { name: 'Modifier le contact' })
      await edit.getByLabel('Nom du contact').fill('Alice Liddell')
      return [edit, 'Enregistrer']
    }],
    ['a removed contact', 'removeContact', async (page) => {
      await contactsTab(page)
      await page.getByRole('button', { name: 'Supprimer Alice' }).click()
      return [page.getByRole('dialog', { name: 'Supprimer le contact ?' }), 'Supprimer']
    }],
    ['a deleted conversation', 'deleteConversation', async (page) => {
      await page.getByRole('button', { name: 'Supprimer la conversation avec Alice' }).click()
      return [page.getByRole('dialog', { name: 'Supprimer la conversation ?' }), 'Supprimer']
    }],
  ]

  it.each(cases)('%s: a double click sends one %s; the dialog is busy until it is answered', async (_, operation, show) => {
    const opened = await open({ host })
    const { page } = opened
    const key = `native_repository:${operation}`
    const [dialog, action] = await show(page)
    await dialog.waitFor()
    await page.evaluate((k) => window.__veskFake.hold(k), key)
    await dialog.getByRole('button', { name: action, exact: true }).dblclick()
    await page.evaluate((k) => window.__veskFake.waitForCalls(k), key)
    expect(await dialog.getAttribute('aria-busy')).toBe('true')
    for (const name of ['Annuler', action, 'Fermer la fenêtre']) {
      expect(await dialog.getByRole('button', { name, exact: true }).isDisabled()).toBe(true)
    }
    await page.keyboard.press('Escape')
    expect(await dialog.count()).toBe(1)
    await page.evaluate((k) => window.__veskFake.unhold(k), key)
    await expect.poll(() => dialog.count()).toBe(0)
    expect(await callsOf(page, key)).toHaveLength(1)
    await finish(opened, expect)
  })
})
