import { describe, expect, it } from 'vitest'
import { useAppStore } from '../../src/stores/app.js'
import { useComposerStore } from '../../src/stores/composer.js'
import { useMessagesStore } from '../../src/stores/messages.js'
import { keyOf, readyIdentity } from '../support/fake-shell/index.js'
import { fakeShellInPage } from '../support/page.js'

const SEND_FAILED =
  'Envoi impossible. Vérifiez votre connexion et les relais dans les paramètres, puis réessayez. Votre texte est conservé.'
const NOT_RECORDED =
  'Message accepté par le relais, mais son enregistrement local a échoué. Ne le renvoyez pas. Il restera visible jusqu’à la fermeture de l’application.'

const peer = keyOf('peer')

async function chatPage() {
  const fake = fakeShellInPage()
  readyIdentity(fake.host, 'me', 2)
  fake.host.contacts = [
    { id: 'c', identityPublicKey: peer, encryptionPublicKey: keyOf('peer-enc'), addedAt: 1 },
  ]
  fake.host.origins = ['relay:1']
  const app = useAppStore()
  await app.init()
  const composer = useComposerStore()
  return { fake, app, composer, messages: useMessagesStore() }
}

describe('composer send', () => {
  it('a recorded send empties the draft and refreshes the snapshot', async () => {
    const { fake, composer, messages } = await chatPage()
    composer.drafts[peer] = '  bonjour  '
    await expect(composer.send(peer)).resolves.toBe(true)
    expect(fake.callsOf('native_send')[0].args).toEqual({
      peer,
      content: 'bonjour',
      expectedGeneration: 2,
    })
    expect(composer.drafts[peer]).toBe('')
    expect(composer.errors[peer]).toBe('')
    expect(composer.pending[peer]).toBe(false)
    expect(messages.getMessages(peer).map((m) => m.content)).toEqual(['bonjour'])
    expect(fake.callsOf('native_repository:snapshot')).toHaveLength(2)
  })

  it('a receipt without `recorded` counts as recorded', async () => {
    const { fake, composer } = await chatPage()
    fake.host.sendOutcome = 'absent'
    composer.drafts[peer] = 'x'
    await expect(composer.send(peer)).resolves.toBe(true)
    expect(composer.errors[peer]).toBe('')
    expect(fake.callsOf('native_repository:snapshot')).toHaveLength(2)
  })

  it('a failed send keeps the draft and shows the failure', async () => {
    const { fake, composer } = await chatPage()
    fake.fail('native_send', 'network unavailable', 1)
    composer.drafts[peer] = 'garde-moi'
    await expect(composer.send(peer)).resolves.toBe(false)
    expect(composer.drafts[peer]).toBe('garde-moi')
    expect(composer.errors[peer]).toBe(SEND_FAILED)
    expect(composer.pending[peer]).toBe(false)
  })

  it('recorded false shows the message from memory with the warning, until a snapshot holds it', async () => {
    const { fake, app, composer, messages } = await chatPage()
    fake.host.sendOutcome = 'unrecorded'
    composer.drafts[peer] = 'hors ligne'
    await expect(composer.send(peer)).resolves.toBe(true)
    expect(composer.errors[peer]).toBe(NOT_RECORDED)
    expect(fake.callsOf('native_repository:snapshot')).toHaveLength(1)
    const [shown] = messages.getMessages(peer)
    expect(shown).toMatchObject({ content: 'hors ligne', sent: true, from: app.identityPublicKey, to: peer })
    expect(messages.getConversation(peer)).toMatchObject({ lastMessage: 'hors ligne', unread: 0 })
    await app.refreshNative()
    expect(messages.getMessages(peer)).toEqual([shown])
    fake.host.messages[peer] = [{ ...shown }]
    fake.host.revision += 1
    await app.refreshNative()
    fake.host.messages = {}
    fake.host.revision += 1
    await app.refreshNative()
    expect(messages.getMessages(peer)).toEqual([])
  })

  it('a refused receipt timestamp still warns and reports the relay acceptance', async () => {
    const { fake, composer, messages } = await chatPage()
    fake.host.sendOutcome = 'unrecorded'
    fake.host.sendTimestamp = 8_640_000_000_000_001
    composer.drafts[peer] = 'x'
    await expect(composer.send(peer)).resolves.toBe(true)
    expect(composer.errors[peer]).toBe(NOT_RECORDED)
    expect(messages.getMessages(peer)).toEqual([])
  })

  it('a failed refresh after a recorded send warns; the draft stays empty', async () => {
    const { fake, composer } = await chatPage()
    fake.fail('native_repository:snapshot', 'persistent storage failed', 1)
    composer.drafts[peer] = 'x'
    await expect(composer.send(peer)).resolves.toBe(true)
    expect(composer.drafts[peer]).toBe('')
    expect(composer.errors[peer]).toBe(NOT_RECORDED)
  })

  it('text typed during the send stays', async () => {
    const { fake, composer } = await chatPage()
    const hold = fake.hold('native_send')
    composer.drafts[peer] = 'premier'
    const sending = composer.send(peer)
    await fake.waitForHeld(hold)
    composer.drafts[peer] = 'premier et la suite'
    hold.releaseAll()
    await sending
    expect(composer.drafts[peer]).toBe('premier et la suite')
  })

  it.each([
    ['an empty draft', (c) => (c.drafts[peer] = '   ')],
    ['no draft at all', () => {}],
  ])('%s sends nothing and sets no error', async (_case, prepare) => {
    const { fake, composer } = await chatPage()
    prepare(composer)
    await expect(composer.send(peer)).resolves.toBe(false)
    expect(fake.callsOf('native_send')).toEqual([])
    expect(composer.errors[peer]).toBeUndefined()
  })

  it('pressing send twice sends once; another peer may send meanwhile', async () => {
    const { fake, composer } = await chatPage()
    const other = keyOf('other')
    fake.host.contacts.push({ id: 'o', identityPublicKey: other, encryptionPublicKey: keyOf('o-enc'), addedAt: 1 })
    const hold = fake.hold('native_send')
    composer.drafts[peer] = 'x'
    composer.drafts[other] = 'y'
    const first = composer.send(peer)
    await expect(composer.send(peer)).resolves.toBe(false)
    const third = composer.send(other)
    await fake.waitForHeld(hold, 2)
    expect(composer.pending).toEqual({ [peer]: true, [other]: true })
    hold.releaseAll()
    await expect(Promise.all([first, third])).resolves.toEqual([true, true])
    expect(fake.callsOf('native_send')).toHaveLength(2)
  })

  it('a relay acceptance while another identity is restored ends silently with false', async () => {
    const { fake, app, composer, messages } = await chatPage()
    fake.host.sendOutcome = 'unrecorded'
    const hold = fake.hold('native_send', { after: true })
    composer.drafts[peer] = 'perdu'
    const sending = composer.send(peer)
    await fake.waitForHeld(hold)
    const restoring = app.importKeys('autre phrase')
    expect(composer.drafts).toEqual({})
    expect(composer.pending).toEqual({})
    hold.releaseAll()
    await expect(sending).resolves.toBe(false)
    await restoring
    expect(composer.drafts).toEqual({})
    expect(composer.errors).toEqual({})
    expect(composer.pending).toEqual({})
    expect(messages.getMessages(peer)).toEqual([])
  })

  it('a failure after an identity change shows no error', async () => {
    const { fake, app, composer } = await chatPage()
    const hold = fake.hold('native_send')
    composer.drafts[peer] = 'x'
    const sending = composer.send(peer)
    await fake.waitForHeld(hold)
    const restoring = app.importKeys('autre phrase')
    await restoring
    hold.releaseAll()
    await expect(sending).resolves.toBe(false)
    expect(composer.errors).toEqual({})
  })

  it('refuses during an identity change and without keys', async () => {
    const { fake, app, composer } = await chatPage()
    const hold = fake.hold('native_repository:createIdentity')
    const restoring = app.importKeys('phrase')
    composer.drafts[peer] = 'x'
    await expect(composer.send(peer)).resolves.toBe(false)
    await expect(composer.sendMessage(peer, 'x')).rejects.toThrow('Identité en cours de modification')
    await fake.waitForHeld(hold)
    hold.releaseAll()
    await restoring
    app.keys = null
    composer.drafts[peer] = 'x'
    await expect(composer.send(peer)).resolves.toBe(false)
    expect(fake.callsOf('native_send')).toEqual([])
  })
})
