import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { watch } from 'vue'
import { PERSISTENCE_SOURCES, useAppStore } from '../../src/stores/app.js'
import { useContactsStore } from '../../src/stores/contacts.js'
import { useMessagesStore } from '../../src/stores/messages.js'
import { getCurrentGeneration } from '../../src/native/bridge.js'
import { identityFrom, keyOf, readyIdentity } from '../support/fake-shell/index.js'
import { fakeShellInPage, settle } from '../support/page.js'

const peer = keyOf('peer')
const contact = (name) => ({
  id: `id-${name}`,
  identityPublicKey: keyOf(name),
  encryptionPublicKey: keyOf(`${name}-enc`),
  name,
  addedAt: 1,
})

function snapshot(revision, fields = {}) {
  return {
    contacts: [],
    conversations: [],
    messages: {},
    origins: [],
    relayMode: 'configured',
    relayState: { contacts: [], lastDiscovery: null, lastSource: null },
    settings: { backgroundEnabled: true, notificationsEnabled: true, notificationContent: 'contact' },
    revision,
    ...fields,
  }
}

let manifestAnswer
beforeEach(() => {
  manifestAnswer = { status: 200, body: { schemaVersion: 1, network: 'mainnet', origins: ['Relay:0041234'] } }
  vi.stubGlobal('fetch', vi.fn(async () => ({ status: manifestAnswer.status, json: async () => manifestAnswer.body })))
})
afterEach(() => {
  vi.unstubAllGlobals()
})

/** A page whose host already holds a finished identity with one contact. */
async function readyPage() {
  const fake = fakeShellInPage()
  readyIdentity(fake.host, 'me', 3)
  fake.host.contacts = [contact('alice')]
  fake.host.origins = ['relay:1']
  fake.host.revision = 10
  const app = useAppStore()
  await app.init()
  return { fake, app }
}

describe('applySnapshot', () => {
  it('ignores a lower revision entirely and applies an equal one again', () => {
    fakeShellInPage()
    const app = useAppStore()
    const contacts = useContactsStore()
    app.applySnapshot(snapshot(5, { contacts: [contact('a')], origins: ['a:1'] }))
    app.applySnapshot(
      snapshot(4, {
        contacts: [],
        origins: [],
        relayMode: 'automatic',
        settings: { backgroundEnabled: false, notificationsEnabled: false, notificationContent: 'generic' },
      }),
    )
    expect(contacts.contacts).toEqual([contact('a')])
    expect(app.origins).toEqual(['a:1'])
    expect(app.relaySelectionMode).toBe('configured')
    expect(app.receptionSettings.backgroundEnabled).toBe(true)
    app.applySnapshot(snapshot(5, { contacts: [contact('b')], relayMode: 'automatic' }))
    expect(contacts.contacts).toEqual([contact('b')])
    expect(app.relaySelectionMode).toBe('automatic')
  })

  it('projects messages and conversations and copies the settings', () => {
    fakeShellInPage()
    const app = useAppStore()
    const settings = { backgroundEnabled: false, notificationsEnabled: true, notificationContent: 'preview' }
    const message = { id: 'm', content: 'x', from: peer, to: 'me', timestamp: 2, sent: false }
    app.applySnapshot(
      snapshot(1, {
        messages: { [peer]: [message] },
        conversations: [{ peerPublicKey: peer, lastMessage: 'x', lastMessageAt: 2, unread: 1 }],
        settings,
      }),
    )
    expect(useMessagesStore().getMessages(peer)).toEqual([message])
    expect(useMessagesStore().getConversation(peer).unread).toBe(1)
    expect(app.receptionSettings).toEqual(settings)
    expect(app.receptionSettings).not.toBe(settings)
  })
})

describe('init', () => {
  it('with an identity: public identity, snapshot, ready', async () => {
    const { fake, app } = await readyPage()
    expect(app.isLoading).toBe(false)
    expect(app.nativeReady).toBe(true)
    expect(app.isOnboarded).toBe(true)
    expect(app.identityPublicKey).toBe(fake.host.identity.identityPublicKey)
    expect(app.publicKey).toBe(fake.host.identity.encryptionPublicKey)
    expect(getCurrentGeneration()).toBe(3)
    expect(useContactsStore().contacts).toEqual([contact('alice')])
    expect(fake.callsOf('native_repository:snapshot')[0].args.expectedGeneration).toBe(3)
  })

  it('without an identity: onboarding and the relay list download', async () => {
    fakeShellInPage()
    const app = useAppStore()
    await app.init()
    expect(app.isOnboarded).toBe(false)
    expect(app.nativeReady).toBe(false)
    expect(app.keys).toBeNull()
    expect(app.origins).toEqual(['relay:41234'])
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('two calls during start-up run one start-up; a later call does nothing', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    const hold = fake.hold('native_repository:migrationStatus')
    const app = useAppStore()
    const first = app.init()
    const second = app.init()
    expect(app.isLoading).toBe(true)
    await fake.waitForHeld(hold)
    hold.releaseAll()
    await Promise.all([first, second])
    await app.init()
    expect(fake.callsOf('native_repository:migrationStatus')).toHaveLength(1)
    expect(fake.callsOf('native_repository:publicIdentity')).toHaveLength(1)
  })

  it('a failure shows the start-up message and a retry runs start-up again', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    fake.fail('native_repository:snapshot', 'persistent storage failed', 1)
    const app = useAppStore()
    await expect(app.init()).resolves.toBeUndefined()
    expect(app.initializationError).toBe('Impossible de charger vos données. Réessayez.')
    expect(app.isLoading).toBe(false)
    await app.init()
    expect(app.initializationError).toBe('')
    expect(app.nativeReady).toBe(true)
  })

  it('keeps transient sends when the identity is the same as before', async () => {
    const { app } = await readyPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'kept', true, app.identityPublicKey, 50, 'transient')
    app.applySnapshot(snapshot(999))
    expect(messages.getMessages(peer).map((m) => m.id)).toEqual(['transient'])
  })
})

describe('identity change', () => {
  it('creates from a phrase with the present relay list and applies the first snapshot', async () => {
    const fake = fakeShellInPage()
    const app = useAppStore()
    await app.init()
    await app.createKeysWithSeed('  deux  mots ')
    const create = fake.callsOf('native_repository:createIdentity')[0].args
    expect(create.command).toEqual({
      operation: 'createIdentity',
      origins: ['relay:41234'],
      seed: '  deux  mots ',
    })
    expect(create).not.toHaveProperty('expectedGeneration')
    expect(app.identityPublicKey).toBe(identityFrom('seed:  deux  mots ').identityPublicKey)
    expect(app.isOnboarded && app.nativeReady).toBe(true)
    expect(app.identityVersion).toBe(1)
    expect(app.sessionRevision).toBe(1)
    expect(app.origins).toEqual(['relay:41234'])
  })

  it('a mode chosen before the identity exists is replaced by the first snapshot', async () => {
    const fake = fakeShellInPage()
    const app = useAppStore()
    await app.init()
    await app.setRelaySelectionMode('automatic')
    await app.setOrigins(['b:2'])
    expect(fake.callsOf('native_repository:configureRelays')).toEqual([])
    await app.createKeysWithSeed('phrase')
    expect(app.relaySelectionMode).toBe('configured')
    expect(app.origins).toEqual(['b:2'])
  })

  it('a refresh whose answer arrives after importKeys began is dropped', async () => {
    const { fake, app } = await readyPage()
    fake.host.contacts = [contact('stale')]
    const hold = fake.hold('native_repository:snapshot', { after: true })
    const refresh = app.refreshNative()
    await fake.waitForHeld(hold)
    fake.host.contacts = [contact('fresh')]
    const importing = app.importKeys('other phrase')
    expect(app.identityTransition).toBe(true)
    hold.release(0)
    await refresh
    expect(useContactsStore().contacts).toEqual([contact('alice')])
    await fake.waitForHeld(hold)
    hold.releaseAll()
    await importing
    expect(useContactsStore().contacts).toEqual([contact('fresh')])
    expect(app.identityTransition).toBe(false)
  })

  it('a second change while one runs is refused; data changes are refused meanwhile', async () => {
    const { fake, app } = await readyPage()
    const hold = fake.hold('native_repository:createIdentity')
    const importing = app.importKeys('phrase')
    await expect(app.importKeys('other')).rejects.toThrow(
      'Une opération sur votre identité est déjà en cours.',
    )
    await expect(app.clearAllData()).rejects.toThrow('Une opération sur votre identité est déjà en cours.')
    await expect(app.mutateNative({ operation: 'markRead', peer })).rejects.toThrow('Identité indisponible')
    await fake.waitForHeld(hold)
    hold.releaseAll()
    await importing
  })

  it('a failed import marks the native side not ready and init runs the whole start-up again', async () => {
    const { fake, app } = await readyPage()
    fake.fail('native_repository:createIdentity', 'secrets unavailable', 1)
    await expect(app.importKeys('phrase')).rejects.toBe('secrets unavailable')
    expect(app.nativeReady).toBe(false)
    expect(app.identityTransition).toBe(false)
    expect(app.initializationError).toBe(
      'Impossible de terminer le changement d’identité. Réessayez pour vérifier les données natives.',
    )
    await app.init()
    expect(fake.callsOf('native_repository:migrationStatus')).toHaveLength(2)
    expect(app.nativeReady).toBe(true)
    expect(app.initializationError).toBe('')
  })

  it('a replacement sends the known generation and keeps the stored relay list', async () => {
    const { fake, app } = await readyPage()
    await app.importKeys('new phrase')
    expect(fake.callsOf('native_repository:createIdentity')[0].args.expectedGeneration).toBe(3)
    expect(getCurrentGeneration()).toBe(4)
    expect(app.origins).toEqual(['relay:1'])
  })

  it('clears the transient sends of the former identity', async () => {
    const { app } = await readyPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'old', true, app.identityPublicKey, 50, 'transient')
    await app.importKeys('new phrase')
    expect(messages.getMessages(peer)).toEqual([])
  })
})

describe('refreshNative', () => {
  it('one snapshot request at a time: the requests made meanwhile share the one that follows', async () => {
    const { fake, app } = await readyPage()
    const before = fake.callsOf('native_repository:snapshot').length
    const hold = fake.hold('native_repository:snapshot')
    const first = app.refreshNative()
    await fake.waitForHeld(hold)
    fake.host.contacts = [contact('fresh')]
    fake.host.revision += 1
    const later = [app.refreshNative(), app.refreshNative(), app.refreshNative()]
    await settle()
    expect(fake.callsOf('native_repository:snapshot').length - before).toBe(1)
    hold.release()
    await first
    await fake.waitForHeld(hold)
    expect(fake.callsOf('native_repository:snapshot').length - before).toBe(2)
    hold.release()
    await Promise.all(later)
    fake.unhold('native_repository:snapshot')
    await settle()
    expect(fake.callsOf('native_repository:snapshot').length - before).toBe(2)
    expect(useContactsStore().contacts).toEqual([contact('fresh')])
  })

  it('an answer of the text last applied is neither parsed nor applied again', async () => {
    const { fake, app } = await readyPage()
    const parse = vi.spyOn(JSON, 'parse')
    const snapshotParses = () =>
      parse.mock.calls.filter(([text]) => typeof text === 'string' && text.includes('"relayState"')).length
    try {
      const shown = useContactsStore().contacts
      await app.refreshNative()
      await useAppStore().markRead(peer)
      expect(snapshotParses()).toBe(0)
      expect(useContactsStore().contacts).toBe(shown)

      // A message kept in memory changed what the stores show: the same text is read again.
      useMessagesStore().addMessage(peer, 'En mémoire', true, app.identityPublicKey, 5, 'kept')
      await app.refreshNative()
      expect(snapshotParses()).toBe(1)
      await app.refreshNative()
      expect(snapshotParses()).toBe(1)

      fake.host.contacts = [contact('bob')]
      fake.host.revision += 1
      await app.refreshNative()
      expect(snapshotParses()).toBe(2)
      expect(useContactsStore().contacts).toEqual([contact('bob')])
      expect(useMessagesStore().getMessages(peer).map((m) => m.id)).toEqual(['kept'])
    } finally {
      parse.mockRestore()
    }
  })
})

describe('an answer that differs from the last one only in its tail', () => {
  /** A ready page whose host holds a conversation, and counters of the snapshot texts
   *  parsed whole (holding "messages") and of the tails parsed alone. */
  async function watchedPage() {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 3)
    const me = fake.host.identity.identityPublicKey
    fake.host.contacts = [contact('alice')]
    fake.host.messages = { [peer]: [{ id: 'm1', content: 'Bonjour', from: peer, to: me, timestamp: 5, sent: false }] }
    fake.host.conversations = [{ peerPublicKey: peer, lastMessage: 'Bonjour', lastMessageAt: 5, unread: 1 }]
    fake.host.origins = ['relay:1']
    fake.host.revision = 10
    const app = useAppStore()
    await app.init()
    const parse = vi.spyOn(JSON, 'parse')
    const parsed = () => {
      const texts = parse.mock.calls.map(([text]) => text).filter((text) => typeof text === 'string' && text.includes('"relayState"'))
      return { whole: texts.filter((t) => t.includes('"messages":')).length, tail: texts.filter((t) => !t.includes('"messages":')).length }
    }
    // Every change the stores' contacts, conversations and messages see.
    const changes = []
    const stop = watch(
      [() => useContactsStore().contacts, () => useMessagesStore().conversations, () => useMessagesStore().messages],
      () => changes.push(1),
      { flush: 'sync', deep: true },
    )
    onTestFinished(() => {
      stop()
      parse.mockRestore()
    })
    /** The host's relay state as a reception run leaves it, under a new revision. */
    const poll = (seenAt) => {
      fake.host.relayState = { contacts: [{ address: 'relay:1', publicKey: keyOf('relay'), seenAt, failures: 0 }], lastDiscovery: seenAt, lastSource: null }
      fake.host.revision += 1
    }
    return { fake, app, me, parsed, changes, poll }
  }

  it('has only its tail parsed and applied, the stores left as they are', async () => {
    const { fake, app, parsed, changes, poll } = await watchedPage()
    const contacts = useContactsStore().contacts
    const { conversations, messages } = useMessagesStore()
    poll(100)
    await app.refreshNative()
    poll(200)
    fake.host.origins = ['relay:2']
    fake.host.relayMode = 'automatic'
    fake.host.settings = { backgroundEnabled: false, notificationsEnabled: true, notificationContent: 'preview' }
    await app.markRead(peer)
    expect(parsed()).toEqual({ whole: 0, tail: 2 })
    expect(changes).toEqual([])
    expect(useContactsStore().contacts).toBe(contacts)
    expect(useMessagesStore().conversations).toBe(conversations)
    expect(useMessagesStore().messages).toBe(messages)
    expect(app.origins).toEqual(['relay:2'])
    expect(app.relaySelectionMode).toBe('automatic')
    expect(app.receptionSettings).toEqual(fake.host.settings)
    expect(app.receptionSettings).not.toBe(fake.host.settings)

    // An older revision's tail is dropped, like an older snapshot.
    const hold = fake.hold('native_repository:snapshot')
    const stale = app.refreshNative()
    await fake.waitForHeld(hold)
    fake.host.relayMode = 'configured'
    fake.host.revision -= 5
    hold.release()
    await stale
    fake.unhold('native_repository:snapshot')
    expect(app.relaySelectionMode).toBe('automatic')

    // The same text again is not even parsed.
    fake.host.revision += 5
    fake.host.relayMode = 'automatic'
    await app.refreshNative()
    const counted = parsed()
    await app.refreshNative()
    expect(parsed()).toEqual(counted)
  })

  it('a change of messages or contacts is parsed whole, even after tails alone', async () => {
    const { fake, app, parsed, poll } = await watchedPage()
    poll(100)
    await app.refreshNative()
    fake.receive(peer, 'Deuxième', 6, 'm2')
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 1, tail: 1 })
    expect(useMessagesStore().getMessages(peer).map((m) => m.id)).toEqual(['m1', 'm2'])
    expect(useMessagesStore().getConversation(peer).unread).toBe(2)

    fake.host.contacts = [contact('alice'), contact('bob')]
    fake.host.revision += 1
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 2, tail: 1 })
    expect(useContactsStore().contacts).toEqual([contact('alice'), contact('bob')])
    poll(300)
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 2, tail: 2 })
  })

  it('a message text that looks like a tail changes nothing of the reading', async () => {
    const { fake, app, parsed, poll } = await watchedPage()
    const lure = 'x","origins":["piege:1"],"relayMode":"automatic","revision":999} ,"origins":[ "revision":'
    fake.receive(peer, lure, 6, 'm2')
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 1, tail: 0 })
    expect(useMessagesStore().getMessages(peer).at(-1).content).toBe(lure)
    expect(app.origins).toEqual(['relay:1'])
    expect(app.relaySelectionMode).toBe('configured')

    poll(100)
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 1, tail: 1 })
    fake.receive(peer, `${lure} encore`, 7, 'm3')
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 2, tail: 1 })
    expect(useMessagesStore().getMessages(peer).map((m) => m.content)).toEqual(['Bonjour', lure, `${lure} encore`])
    expect(app.origins).toEqual(['relay:1'])
  })

  it.each([
    ['a message kept in memory', (fake, app) => useMessagesStore().addMessage(peer, 'En mémoire', true, app.identityPublicKey, 9, 'kept')],
    ['a snapshot applied directly', (fake, app) => app.applySnapshot(snapshot(fake.host.revision, { contacts: [contact('autre')] }))],
  ])('after %s, the next answer is parsed whole', async (_name, change) => {
    const { fake, app, parsed, poll } = await watchedPage()
    change(fake, app)
    poll(100)
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 1, tail: 0 })
    expect(useContactsStore().contacts).toEqual([contact('alice')])
    expect(useMessagesStore().getMessages(peer)[0].id).toBe('m1')
    poll(200)
    await app.refreshNative()
    expect(parsed()).toEqual({ whole: 1, tail: 1 })
  })
})

describe('mutateNative', () => {
  it('applies the answered snapshot', async () => {
    const { fake, app } = await readyPage()
    await useAppStore().addContact(keyOf('bob'), keyOf('bob-enc'), 'Bob')
    expect(useContactsStore().contacts.map((c) => c.name)).toEqual(['alice', 'Bob'])
    expect(fake.callsOf('native_repository:putContact')[0].args.expectedGeneration).toBe(3)
    expect(app.persistenceError).toBe('')
  })

  it('a failure sets the persistence message and passes the host text on', async () => {
    const { fake, app } = await readyPage()
    fake.fail('native_repository:deleteConversation', 'persistent storage failed', 1)
    await expect(useAppStore().deleteConversation(peer)).rejects.toBe('persistent storage failed')
    expect(app.persistenceError).toBe('Impossible d’enregistrer cette modification. Réessayez.')
  })

  it('before an identity is ready it sends nothing', async () => {
    const fake = fakeShellInPage()
    const app = useAppStore()
    await expect(app.mutateNative({ operation: 'markRead', peer })).rejects.toThrow('Identité indisponible')
    expect(fake.callsOf('native_repository')).toEqual([])
  })
})

describe('persistence failure', () => {
  it('says who reported it; the next report replaces it and an empty one clears it', async () => {
    const { fake, app } = await readyPage()
    fake.fail('native_repository:deleteConversation', 'persistent storage failed', 1)
    await expect(app.deleteConversation(peer)).rejects.toBe('persistent storage failed')
    expect([app.persistenceErrorSource, app.persistenceError]).toEqual([
      PERSISTENCE_SOURCES.command,
      'Impossible d’enregistrer cette modification. Réessayez.',
    ])
    app.setPersistenceError(PERSISTENCE_SOURCES.chat, 'Lecture impossible')
    expect([app.persistenceErrorSource, app.persistenceError]).toEqual(['chat', 'Lecture impossible'])
    await app.markRead(peer)
    expect([app.persistenceErrorSource, app.persistenceError]).toEqual(['', ''])
  })
})

describe('relays', () => {
  it('setOrigins with an invalid address fails with the English text and changes nothing', async () => {
    const { fake, app } = await readyPage()
    app.originsError = 'before'
    await expect(app.setOrigins(['ok:1', 'https://bad:1'])).rejects.toThrow(
      'Origin must use DNS or IPv4 host:port, without a URL scheme',
    )
    expect(app.origins).toEqual(['relay:1'])
    expect(app.originsError).toBe('before')
    expect(fake.callsOf('native_repository:configureRelays')).toEqual([])
  })

  it('setOrigins sends the normalised list with the present mode; an empty list is allowed', async () => {
    const { fake, app } = await readyPage()
    await app.setOrigins([' A:01 ', 'a:1', 'b:2'])
    expect(fake.callsOf('native_repository:configureRelays')[0].args.command).toEqual({
      operation: 'configureRelays',
      origins: ['a:1', 'b:2'],
      mode: 'configured',
    })
    expect(app.origins).toEqual(['a:1', 'b:2'])
    await app.setOrigins([])
    expect(app.origins).toEqual([])
  })

  it('a refused configureRelays leaves originsError and sets persistenceError', async () => {
    const { fake, app } = await readyPage()
    app.originsError = 'notice'
    fake.fail('native_repository:configureRelays', 'invalid relay address', 1)
    await expect(app.setOrigins(['a:1'])).rejects.toBe('invalid relay address')
    expect(app.originsError).toBe('notice')
    expect(app.persistenceError).toBe('Impossible d’enregistrer cette modification. Réessayez.')
  })

  it('setRelaySelectionMode sends the stored list, not an edited one', async () => {
    const { fake, app } = await readyPage()
    await app.setRelaySelectionMode('automatic')
    expect(fake.callsOf('native_repository:configureRelays')[0].args.command).toEqual({
      operation: 'configureRelays',
      origins: ['relay:1'],
      mode: 'automatic',
    })
    expect(app.relaySelectionMode).toBe('automatic')
  })

  it('the initial mode follows the legacy key holding exactly "automatic"', () => {
    window.localStorage.setItem('vesk_relay_mode', 'automatic')
    expect(useAppStore().relaySelectionMode).toBe('automatic')
  })

  it.each([
    [{ status: 503, body: null }, 'Impossible de récupérer les origines : Origins endpoint returned HTTP 503'],
    [{ status: 200, body: { schemaVersion: 1, network: 'x', origins: [] } }, 'Impossible de récupérer les origines : Unsupported origins schema or network'],
  ])('a failed download shows its English detail (%#)', async (answer, text) => {
    fakeShellInPage()
    manifestAnswer = answer
    const app = useAppStore()
    await app.init()
    expect(app.originsError).toBe(text)
    expect(app.originsLoading).toBe(false)
  })

  it('a failure that is not an error object reads "erreur réseau"', async () => {
    fakeShellInPage()
    fetch.mockImplementation(() => Promise.reject('offline'))
    const app = useAppStore()
    await app.discoverInitialOrigins()
    expect(app.originsError).toBe('Impossible de récupérer les origines : erreur réseau')
  })

  it('a download that ends after the list was set does not overwrite it', async () => {
    fakeShellInPage()
    let answer
    fetch.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const app = useAppStore()
    const download = app.discoverInitialOrigins()
    expect(app.originsLoading).toBe(true)
    await app.discoverInitialOrigins()
    expect(fetch).toHaveBeenCalledTimes(1)
    await app.setOrigins(['mine:1'])
    answer({ status: 200, json: async () => ({ schemaVersion: 1, network: 'mainnet', origins: ['theirs:1'] }) })
    await download
    expect(app.origins).toEqual(['mine:1'])
    expect(app.originsLoading).toBe(false)
  })
})

describe('clearAllData', () => {
  it('resets everything to onboarding with the relay notice', async () => {
    const { fake, app } = await readyPage()
    window.localStorage.setItem('vesk_origins', '[]')
    window.localStorage.setItem('vesk_relay_contacts', '{}')
    window.localStorage.setItem('vesk_relay_mode', 'automatic')
    app.setConnectionStatus('online')
    await app.clearAllData()
    expect(fake.host.identity).toBeNull()
    expect(fake.callsOf('native_repository:resetIdentity')[0].args.expectedGeneration).toBe(3)
    expect(app.origins).toEqual([])
    expect(app.relaySelectionMode).toBe('configured')
    expect(app.connectionStatus).toBe('offline')
    expect(app.originsError).toBe('Relais effacés. Récupérez les relais ou configurez-les manuellement.')
    expect(app.isOnboarded || app.nativeReady).toBe(false)
    expect(app.keys).toBeNull()
    expect(app.identityVersion).toBe(1)
    expect(useContactsStore().contacts).toEqual([])
    for (const key of ['vesk_origins', 'vesk_relay_contacts', 'vesk_relay_mode']) {
      expect(window.localStorage.getItem(key)).toBeNull()
    }
    await app.init()
    expect(fake.callsOf('native_repository:migrationStatus')).toHaveLength(1)
    expect(fetch).not.toHaveBeenCalled()
  })

  it('a failed reset ends in the identity-change recovery', async () => {
    const { fake, app } = await readyPage()
    fake.fail('native_repository:resetIdentity', 'persistent storage failed', 1)
    await expect(app.clearAllData()).rejects.toBe('persistent storage failed')
    expect(app.nativeReady).toBe(false)
    expect(app.identityTransition).toBe(false)
    expect(app.initializationError).toBe(
      'Impossible de terminer le changement d’identité. Réessayez pour vérifier les données natives.',
    )
    await settle()
  })
})
