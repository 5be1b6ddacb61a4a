import { describe, expect, it } from 'vitest'
import { nativeBridge, resetNativeBridge } from '../../src/native/bridge.js'
import { legacySecrets, resetLegacySecrets } from '../../src/migration/legacySecrets.js'
import { runLegacyMigration } from '../../src/migration/legacyMigration.js'
import { JOURNAL_KEY, LEGACY_KEYS, textDigestHex } from '../../src/migration/legacyData.js'
import { identityFrom, keyOf, restartShell } from '../support/fake-shell/index.js'
import { fakeShellInPage } from '../support/page.js'

const legacy = identityFrom('legacy')
const legacyText = JSON.stringify(legacy)
const peer = keyOf('peer')

const LOCAL = {
  vesk_contacts: JSON.stringify([
    { id: 'c1', identityPublicKey: peer, encryptionPublicKey: keyOf('peer-enc'), name: 'Alice', addedAt: 1 },
  ]),
  vesk_conversations: JSON.stringify([
    { peerPublicKey: peer, lastMessage: 'salut', lastMessageAt: 5, unread: 1 },
  ]),
  vesk_messages: JSON.stringify({
    [peer]: [
      { id: 'm1', content: 'salut', from: peer, to: legacy.identityPublicKey, timestamp: 5, sent: false },
    ],
  }),
  vesk_origins: JSON.stringify(['relay.example:41234']),
  vesk_relay_mode: 'automatic',
  vesk_relay_contacts: JSON.stringify({ contacts: [], lastDiscovery: null, lastSource: null }),
}

function legacyPage({ keys = true, local = LOCAL } = {}) {
  const fake = fakeShellInPage({ keyValue: { file: keys ? { vesk_keys: legacyText } : {} } })
  for (const [key, value] of Object.entries(local)) window.localStorage.setItem(key, value)
  return fake
}

const migrate = (storage = window.localStorage, secrets = legacySecrets, bridge = nativeBridge) =>
  runLegacyMigration(bridge, storage, secrets)

/** The program starts again: the page and the shell forget what they held in memory. */
function restart(fake) {
  resetLegacySecrets()
  resetNativeBridge()
  restartShell(fake.host)
  fake.clearFaults()
  fake.host.keyValue.loadFailure = null
}

const journal = () => JSON.parse(window.localStorage.getItem(JOURNAL_KEY))

function expectHandedOver(fake) {
  expect(fake.host.identity.identityPublicKey).toBe(legacy.identityPublicKey)
  expect(fake.host.receptionReady).toBe(true)
  expect(fake.host.generation).toBe(1)
  for (const key of LEGACY_KEYS) expect(window.localStorage.getItem(key)).toBeNull()
  expect(window.localStorage.getItem(JOURNAL_KEY)).toBeNull()
  expect(fake.host.keyValue.file).toEqual({})
}

/** Local storage that fails once on one operation of one key. */
function storageFailing(operation, failingKey) {
  let failed = false
  const local = window.localStorage
  const guard = (op, key) => {
    if (!failed && op === operation && key === failingKey) {
      failed = true
      throw new Error('storage failure')
    }
  }
  return {
    getItem: (key) => local.getItem(key),
    setItem: (key, value) => (guard('set', key), local.setItem(key, value)),
    removeItem: (key) => (guard('remove', key), local.removeItem(key)),
  }
}

describe('states at start-up', () => {
  it('fresh installation: nothing, and no journal', async () => {
    const fake = legacyPage({ keys: false, local: {} })
    await expect(migrate()).resolves.toBeNull()
    expect(window.localStorage.getItem(JOURNAL_KEY)).toBeNull()
    expect(fake.callsOf('native_repository:migrationBegin')).toEqual([])
  })

  it('legacy identity and empty native store: journal, import, removal, finish', async () => {
    const fake = legacyPage()
    const receipt = await migrate()
    expect(receipt).toMatchObject({ identity: legacy.identityPublicKey, generation: 1, ready: true })
    const begin = fake.callsOf('native_repository:migrationBegin')[0].args.command
    expect(begin.identity).toEqual(legacy)
    expect(begin.data).toEqual({
      contacts: JSON.parse(LOCAL.vesk_contacts),
      conversations: JSON.parse(LOCAL.vesk_conversations),
      messages: JSON.parse(LOCAL.vesk_messages),
      origins: ['relay.example:41234'],
      relayMode: 'automatic',
      relayState: JSON.parse(LOCAL.vesk_relay_contacts),
    })
    expect(fake.callsOf('native_repository:migrationFinish')[0].args.command.receipt).toEqual({
      ...receipt,
      ready: false,
    })
    expectHandedOver(fake)
    expect(fake.host.keyValue.deletes).toEqual(['vesk_keys'])
  })

  it('import done, finish not done: verifies against the journal and completes', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationFinish', 'persistent storage failed', 1)
    await expect(migrate()).rejects.toBe('persistent storage failed')
    restart(fake)
    const receipt = await migrate()
    expect(receipt.ready).toBe(true)
    expect(fake.callsOf('native_repository:migrationBegin')).toHaveLength(1)
    expectHandedOver(fake)
  })

  it('hand-over complete: a leftover journal goes, legacy values stay', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationFinish', 'lost', 1, { after: true })
    await expect(migrate()).rejects.toBe('lost')
    window.localStorage.setItem('vesk_contacts', '[]')
    restart(fake)
    await expect(migrate()).resolves.toMatchObject({ ready: true })
    expect(window.localStorage.getItem(JOURNAL_KEY)).toBeNull()
    expect(window.localStorage.getItem('vesk_contacts')).toBe('[]')
  })

  it('journal without any identity fails at every start', async () => {
    const fake = legacyPage({ keys: false, local: {} })
    window.localStorage.setItem(JOURNAL_KEY, JSON.stringify({ identity: 'x', hashes: {} }))
    for (let start = 0; start < 2; start += 1) {
      await expect(migrate()).rejects.toThrow('Migration incomplète : identité historique absente')
      restart(fake)
    }
    expect(window.localStorage.getItem(JOURNAL_KEY)).not.toBeNull()
  })
})

describe('an interrupted hand-over resumes at the next start', () => {
  const legacyDirect = () => window.localStorage
  it.each([
    ['the key-value store cannot be opened', (fake) => (fake.host.keyValue.loadFailure = 'store unavailable'), legacyDirect, 'store unavailable'],
    ['the journal cannot be written', () => {}, () => storageFailing('set', JOURNAL_KEY), 'storage failure'],
    ['migrationBegin fails', (fake) => fake.fail('native_repository:migrationBegin', 'secrets unavailable', 1), legacyDirect, 'secrets unavailable'],
    ['the answer of migrationBegin is lost', (fake) => fake.fail('native_repository:migrationBegin', 'native-worker-failed', 1, { after: true }), legacyDirect, 'native-worker-failed'],
    ...LEGACY_KEYS.map((key) => [`removing ${key} fails`, () => {}, () => storageFailing('remove', key), 'storage failure']),
    ['deleting the legacy identity fails', (fake) => fake.fail('plugin:store|delete', 'store failure', 1), legacyDirect, 'store failure'],
    ['saving the key-value store fails', (fake) => fake.fail('plugin:store|save', 'store failure', 1), legacyDirect, 'store failure'],
    ['migrationFinish fails', (fake) => fake.fail('native_repository:migrationFinish', 'identity changed', 1), legacyDirect, 'identity changed'],
    ['the answer of migrationFinish is lost', (fake) => fake.fail('native_repository:migrationFinish', 'native-worker-failed', 1, { after: true }), legacyDirect, 'native-worker-failed'],
    ['the journal cannot be removed', () => {}, () => storageFailing('remove', JOURNAL_KEY), 'storage failure'],
  ])('%s', async (_step, inject, storage, failure) => {
    const fake = legacyPage()
    inject(fake)
    const outcome = await migrate(storage()).catch((error) => error)
    expect(outcome instanceof Error ? outcome.message : outcome).toBe(failure)
    restart(fake)
    await expect(migrate()).resolves.toMatchObject({ ready: true })
    expectHandedOver(fake)
  })

  it('legacy values go only after the import and before the finish; the journal last', async () => {
    const fake = legacyPage()
    const log = []
    const local = window.localStorage
    const storage = {
      getItem: (key) => local.getItem(key),
      setItem: (key, value) => (log.push(`set ${key}`), local.setItem(key, value)),
      removeItem: (key) => (log.push(`remove ${key}`), local.removeItem(key)),
    }
    const secrets = {
      readLegacySecret: (key) => legacySecrets.readLegacySecret(key),
      removeLegacySecret: (key) => (log.push(`remove secret ${key}`), legacySecrets.removeLegacySecret(key)),
    }
    const bridge = {
      ...nativeBridge,
      migrationBegin: (...a) => (log.push('begin'), nativeBridge.migrationBegin(...a)),
      migrationFinish: (...a) => (log.push('finish'), nativeBridge.migrationFinish(...a)),
    }
    await migrate(storage, secrets, bridge)
    expect(log).toEqual([
      `set ${JOURNAL_KEY}`,
      'begin',
      ...LEGACY_KEYS.map((key) => `remove ${key}`),
      'remove secret vesk_keys',
      'finish',
      `remove ${JOURNAL_KEY}`,
    ])
    const store = fake.calls.filter((c) => c.command.startsWith('plugin:store'))
    expect(store.map((c) => c.command)).toEqual([
      'plugin:store|load',
      'plugin:store|get',
      'plugin:store|get',
      'plugin:store|get',
      'plugin:store|delete',
      'plugin:store|save',
    ])
  })
})

describe('journal and legacy data', () => {
  it('with only the identity, the journal holds one hash and the data its defaults', async () => {
    const fake = legacyPage({ local: {} })
    fake.fail('native_repository:migrationFinish', 'stop', 1)
    await expect(migrate()).rejects.toBe('stop')
    expect(journal()).toEqual({
      identity: legacy.identityPublicKey,
      hashes: { vesk_keys: await textDigestHex(legacyText) },
    })
    expect(fake.callsOf('native_repository:migrationBegin')[0].args.command.data).toEqual({
      contacts: [],
      conversations: [],
      messages: {},
      origins: [],
      relayMode: 'configured',
      relayState: { contacts: [] },
    })
  })

  it('hashes every present legacy value, in table order after the identity', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'stop', 1)
    await expect(migrate()).rejects.toBe('stop')
    const hashes = journal().hashes
    expect(Object.keys(hashes)).toEqual(['vesk_keys', ...LEGACY_KEYS])
    expect(hashes.vesk_origins).toBe(await textDigestHex(LOCAL.vesk_origins))
    expect(hashes.vesk_contacts).toMatch(/^[0-9a-f]{64}$/)
  })

  it('an existing journal keeps the hashes of the first attempt', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'stop', 1)
    await expect(migrate()).rejects.toBe('stop')
    const first = journal()
    window.localStorage.setItem('vesk_origins', '["other:1"]')
    restart(fake)
    await expect(migrate()).rejects.toThrow('Données historiques modifiées pendant la migration')
    expect(journal()).toEqual(first)
  })

  it('contacts changed after the journal was written: fails, nothing removed', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'lost', 1, { after: true })
    await expect(migrate()).rejects.toBe('lost')
    window.localStorage.setItem('vesk_contacts', '[]')
    restart(fake)
    await expect(migrate()).rejects.toThrow('Données historiques modifiées pendant la migration')
    for (const key of LEGACY_KEYS) expect(window.localStorage.getItem(key)).not.toBeNull()
    expect(fake.host.keyValue.file).toHaveProperty('vesk_keys')
    expect(fake.callsOf('native_repository:migrationFinish')).toEqual([])
  })

  it('an unknown relay mode fails before the journal and before migrationBegin', async () => {
    const fake = legacyPage({ local: { vesk_relay_mode: 'auto' } })
    await expect(migrate()).rejects.toThrow('Mode de relais historique invalide')
    expect(fake.callsOf('native_repository:migrationStatus')).toHaveLength(1)
    expect(window.localStorage.getItem(JOURNAL_KEY)).toBeNull()
    expect(fake.callsOf('native_repository:migrationBegin')).toEqual([])
  })

  it('a legacy value that is not JSON fails with the parser error', async () => {
    legacyPage({ local: { vesk_messages: '{' } })
    await expect(migrate()).rejects.toThrow(SyntaxError)
  })

  it('a failed migrationStatus does not stop a hand-over of a legacy identity', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationStatus', 'persistent storage failed', 1)
    await expect(migrate()).resolves.toMatchObject({ ready: true })
    expectHandedOver(fake)
  })

  it('a failed migrationStatus without a legacy identity is the failure', async () => {
    const fake = legacyPage({ keys: false, local: {} })
    fake.fail('native_repository:migrationStatus', 'persistent storage failed', 1)
    await expect(migrate()).rejects.toBe('persistent storage failed')
  })

  it.each([
    ['no journal', null],
    ['a journal of another identity', { identity: 'other', hashes: { vesk_keys: 'a'.repeat(64) } }],
    ['a journal without hashes', { identity: legacy.identityPublicKey }],
  ])('a receipt that is not ready with %s fails', async (_case, stored) => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'lost', 1, { after: true })
    await expect(migrate()).rejects.toBe('lost')
    if (stored) window.localStorage.setItem(JOURNAL_KEY, JSON.stringify(stored))
    else window.localStorage.removeItem(JOURNAL_KEY)
    restart(fake)
    await expect(migrate()).rejects.toThrow('Journal de migration absent ou incohérent')
  })

  it.each([
    ['without the identity hash', { vesk_contacts: 'a'.repeat(64) }],
    ['with a hash in upper case', { vesk_keys: 'A'.repeat(64) }],
    ['with a short hash', { vesk_keys: 'a'.repeat(63) }],
    ['naming another key', { vesk_keys: 'identity', vesk_other: 'a'.repeat(64) }],
  ])('a journal %s is invalid', async (_case, hashes) => {
    if (hashes.vesk_keys === 'identity') hashes.vesk_keys = await textDigestHex(legacyText)
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'lost', 1, { after: true })
    await expect(migrate()).rejects.toBe('lost')
    window.localStorage.setItem(JOURNAL_KEY, JSON.stringify({ identity: legacy.identityPublicKey, hashes }))
    restart(fake)
    await expect(migrate()).rejects.toThrow('Journal de migration invalide')
  })

  it('an identity text that changes during the check fails', async () => {
    const fake = legacyPage()
    fake.fail('native_repository:migrationBegin', 'lost', 1, { after: true })
    await expect(migrate()).rejects.toBe('lost')
    restart(fake)
    let reads = 0
    const secrets = {
      readLegacySecret: async (key) => {
        reads += 1
        return reads <= 1 ? legacySecrets.readLegacySecret(key) : `${legacyText} `
      },
      removeLegacySecret: (key) => legacySecrets.removeLegacySecret(key),
    }
    // The import is done, so only the check reads the text: once against its hash,
    // once more to see that it did not change.
    await expect(migrate(window.localStorage, secrets)).rejects.toThrow(
      'Identité historique modifiée pendant la migration',
    )
    expect(reads).toBe(2)
    expect(window.localStorage.getItem('vesk_contacts')).not.toBeNull()
  })
})
