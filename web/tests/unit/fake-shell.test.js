// The fake shell must answer as the real host and shell do; these cases pin the answers
// the web interface relies on.
import { describe, expect, it } from 'vitest'
import { invoke } from '../../src/shell/adapter.js'
import { app, keyValueStore, opener, processModule, updater } from '../../src/shell/modules.js'
import { keyOf, readyIdentity } from '../support/fake-shell/index.js'
import { fakeShellInPage, settle } from '../support/page.js'

const failure = (promise) => promise.then(
  (value) => ({ value }),
  (error) => ({ error }),
)

describe('the page bridge', () => {
  it('is frozen, answers JSON and rejects with plain strings', async () => {
    fakeShellInPage()
    expect(Object.isFrozen(window.__veskShell)).toBe(true)
    expect(() => {
      window.__veskShell = null
    }).toThrow()
    await expect(invoke('native_cancel', { requestId: 'x' })).resolves.toBeNull()
    await expect(failure(invoke('Native_send', {}))).resolves.toEqual({
      error: 'Command Native_send not found',
    })
  })

  it('refuses missing arguments with the shell text before the handler runs', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    await expect(failure(invoke('native_reception_wake', {}))).resolves.toEqual({
      error:
        'invalid args `expectedGeneration` for command `native_reception_wake`: command native_reception_wake missing required key expectedGeneration',
    })
    expect(fake.host.wakes).toBe(0)
    await expect(
      failure(invoke('native_repository', { command: { operation: 'createIdentity' } })),
    ).resolves.toEqual({
      error: 'invalid args `command` for command `native_repository`: missing field `origins`',
    })
    await expect(
      failure(invoke('native_repository', { command: { operation: 'Snapshot' } })),
    ).resolves.toMatchObject({ error: expect.stringContaining('unknown variant `Snapshot`') })
  })
})

describe('shell modules', () => {
  it('version, opener scope, process, updater', async () => {
    const fake = fakeShellInPage()
    await expect(app.version()).resolves.toBe('0.3.0')
    await expect(opener.openUrl('https://vesk.example/fr/download')).resolves.toBeNull()
    await expect(opener.openUrl('mailto:a@b')).resolves.toBeNull()
    await expect(failure(opener.openUrl('file:///etc/passwd'))).resolves.toEqual({
      error: 'not allowed: opener.open_url',
    })
    expect(fake.host.openedUrls).toEqual(['https://vesk.example/fr/download', 'mailto:a@b'])
    await expect(failure(invoke('plugin:process|exit', { code: 0 }))).resolves.toEqual({
      error: 'not allowed: process.exit',
    })
    let restarted = false
    processModule.restart().then(() => (restarted = true))
    await settle()
    expect(restarted).toBe(false)
    expect(fake.host.restarts).toBe(1)
    await expect(updater.check()).resolves.toBeNull()
    fake.host.update = { version: '0.4.0', notes: 'Notes', date: '2026-01-01' }
    const update = await updater.check()
    expect(update).toEqual({ version: '0.4.0', notes: 'Notes', date: '2026-01-01', handle: 1 })
    await expect(updater.downloadAndInstall(update.handle)).resolves.toBeNull()
    expect(fake.host.installed).toEqual([1])
  })

  it('the key-value store holds only "vesk-secrets.json", in memory until saved', async () => {
    const fake = fakeShellInPage({ keyValue: { file: { vesk_keys: 'text' } } })
    const path = 'vesk-secrets.json'
    await expect(failure(keyValueStore.load('other.json'))).resolves.toEqual({
      error: 'not allowed: store.load',
    })
    await keyValueStore.load(path)
    await expect(keyValueStore.get(path, 'vesk_keys')).resolves.toBe('text')
    await expect(keyValueStore.get(path, 'missing')).resolves.toBeNull()
    await keyValueStore.set(path, 'other', { a: 1 })
    await expect(keyValueStore.delete(path, 'vesk_keys')).resolves.toBe(true)
    await expect(keyValueStore.delete(path, 'vesk_keys')).resolves.toBe(false)
    expect(fake.host.keyValue.file).toEqual({ vesk_keys: 'text' })
    await keyValueStore.save(path)
    expect(fake.host.keyValue.file).toEqual({ other: { a: 1 } })
    expect(fake.host.keyValue.deletes).toEqual(['vesk_keys', 'vesk_keys'])
  })

  it('get without load loads the file itself; a load failure is the answer', async () => {
    const fake = fakeShellInPage({ keyValue: { file: { k: 1 }, loadFailure: 'store unreadable' } })
    await expect(failure(keyValueStore.get('vesk-secrets.json', 'k'))).resolves.toEqual({
      error: 'store unreadable',
    })
    fake.host.keyValue.loadFailure = null
    await expect(keyValueStore.get('vesk-secrets.json', 'k')).resolves.toBe(1)
    expect(fake.host.keyValue.loads).toBe(2)
  })
})

describe('host commands', () => {
  const repository = (command, expectedGeneration) =>
    failure(invoke('native_repository', { command, expectedGeneration }))

  it('the gate and the ready check', async () => {
    const fake = fakeShellInPage()
    await expect(repository({ operation: 'snapshot' })).resolves.toEqual({ error: 'identity changed' })
    await expect(repository({ operation: 'publicIdentity' })).resolves.toEqual({
      error: 'identity not initialized',
    })
    await expect(repository({ operation: 'migrationStatus' })).resolves.toEqual({ value: null })
    const created = await repository({ operation: 'createIdentity', origins: [] }, 41)
    expect(created.value.generation).toBe(1)
    await expect(repository({ operation: 'createIdentity', origins: [] })).resolves.toEqual({
      error: 'identity changed',
    })
    await expect(repository({ operation: 'resetIdentity' }, 0)).resolves.toEqual({
      error: 'identity changed',
    })
    fake.host.receptionReady = false
    await expect(repository({ operation: 'snapshot' }, 1)).resolves.toEqual({
      error: 'persistent storage failed',
    })
    await expect(repository({ operation: 'receptionHistory' }, 1)).resolves.toEqual({
      value: { lastAttemptAt: null, lastSuccessAt: null, outcome: null },
    })
  })

  it('the same phrase gives the same keys and a generation one higher each time', async () => {
    fakeShellInPage()
    const first = (await repository({ operation: 'createIdentity', origins: [], seed: 'a b' })).value
    const second = (
      await repository({ operation: 'createIdentity', origins: [], seed: 'a b' }, first.generation)
    ).value
    expect(second.identityPublicKey).toBe(first.identityPublicKey)
    expect(second.generation).toBe(first.generation + 1)
  })

  it('data changes answer a snapshot with a higher revision; refusals change nothing', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    const put = await repository(
      { operation: 'putContact', contact: { id: 'c', identityPublicKey: keyOf('p'), encryptionPublicKey: keyOf('e'), addedAt: 1 } },
      1,
    )
    expect(put.value.revision).toBe(1)
    expect(put.value.contacts).toHaveLength(1)
    await expect(
      repository({ operation: 'configureRelays', origins: ['ok:1', 'bad'], mode: 'configured' }, 1),
    ).resolves.toEqual({ error: 'invalid relay address' })
    await expect(
      repository({ operation: 'putContact', contact: { id: '', identityPublicKey: 'x', encryptionPublicKey: 'y', addedAt: 1 } }, 1),
    ).resolves.toEqual({ error: 'invalid encoding' })
    expect(fake.host.revision).toBe(1)
  })

  it('takeNotification answers the newest click once, as the host keeps only one', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    fake.host.notifications.push({ kind: 'home' }, { kind: 'conversation', peer: 'p' })
    const take = async () => (await repository({ operation: 'takeNotification' }, 1)).value
    expect(await take()).toEqual({ kind: 'conversation', peer: 'p' })
    expect(await take()).toBeNull()
    fake.host.notifications.push({ kind: 'home' })
    expect(await take()).toEqual({ kind: 'home' })
  })

  it('native_send answers in the host order of its failures', async () => {
    const fake = fakeShellInPage()
    const send = (peer, content = 'x', generation = 1) =>
      failure(invoke('native_send', { peer, content, expectedGeneration: generation }))
    await expect(send('p')).resolves.toEqual({ error: 'identity not initialized' })
    readyIdentity(fake.host, 'me', 1)
    await expect(send('p', 'x', 2)).resolves.toEqual({ error: 'identity changed' })
    await expect(send('p')).resolves.toEqual({ error: 'invalid identity' })
    fake.host.contacts = [{ id: 'c', identityPublicKey: 'p', encryptionPublicKey: keyOf('e'), addedAt: 1 }]
    await expect(send('p')).resolves.toEqual({ error: 'no allowed relays' })
    fake.host.origins = ['relay:1']
    await expect(send('p', 'é'.repeat(4089))).resolves.toEqual({ error: 'invalid envelope' })
    const sent = await send('p', 'é'.repeat(4088))
    expect(sent.value).toMatchObject({ recorded: true, messageId: expect.any(String) })
    expect(fake.host.messages.p).toHaveLength(1)
    fake.host.sendOutcome = 'unrecorded'
    expect((await send('p')).value.recorded).toBe(false)
    expect(fake.host.messages.p).toHaveLength(1)
    fake.host.receptionReady = false
    await expect(send('p')).resolves.toEqual({ error: 'persistent storage failed' })
  })

  it('status, visible peer and the fixed answers of this host', async () => {
    const fake = fakeShellInPage()
    await expect(failure(invoke('native_notification_permission'))).resolves.toEqual({
      value: 'not-requested',
    })
    readyIdentity(fake.host, 'me', 2)
    await expect(failure(invoke('native_reception_status', { expectedGeneration: 1 }))).resolves.toEqual({
      error: 'identity-changed',
    })
    fake.host.receptionReady = false
    fake.host.settings.backgroundEnabled = false
    fake.host.runLockHeld = true
    expect((await invoke('native_reception_status', { expectedGeneration: 2 }))).toEqual({
      state: 'unavailable',
      backgroundAvailability: 'disabled',
      notificationPermission: 'not-requested',
      lastAttemptAt: null,
      lastSuccessAt: null,
      detailCode: 'migration-required',
    })
    fake.host.windowInView = false
    await invoke('native_visible_peer', { peer: 'p', expectedGeneration: 2 })
    expect(fake.host.visiblePeer).toBeNull()
    await expect(invoke('native_battery_settings', { open: true })).resolves.toBe('unsupported')
    await expect(invoke('native_ios_test_mode', { mode: null, expectedGeneration: 9 })).resolves.toEqual({
      supported: false,
      mode: 'all',
    })
    await expect(
      invoke('native_continued_sync', { action: 'submit', expectedGeneration: 9 }),
    ).resolves.toEqual({
      supported: false,
      state: 'idle',
      passesCompleted: 0,
      messagesAdded: 0,
      reason: null,
      submission: null,
    })
    await expect(invoke('native_desktop_tray_available')).resolves.toBe(true)
  })
})

describe('what the fake host announces after a call', () => {
  async function recording(fake) {
    const seen = []
    for (const event of ['vesk-reception-event', 'vesk-reception-status']) {
      await window.__veskShell.listen(event, (payload) =>
        seen.push(event === 'vesk-reception-status' ? ['status'] : [payload.event.type, payload.generation, payload.event.revision]),
      )
    }
    return seen
  }

  it('a data change: the revision twice, then the status and its computed value', async () => {
    const fake = fakeShellInPage({ origins: ['relay.example:1'] })
    readyIdentity(fake.host, 'me', 4)
    const seen = await recording(fake)
    const contact = { id: 'c', identityPublicKey: keyOf('a'), encryptionPublicKey: keyOf('b'), addedAt: 1 }
    await invoke('native_repository', { command: { operation: 'putContact', contact }, expectedGeneration: 4 })
    await settle()
    const revision = fake.host.revision
    expect(seen).toEqual([
      ['messages-changed', 4, revision],
      ['unread-changed', 4, revision],
      ['status'],
      ['status-changed', 4, undefined],
    ])
  })

  it('a read, a misread command or a refused send announces nothing; a send only the revision', async () => {
    const fake = fakeShellInPage({ origins: ['relay.example:1'] })
    readyIdentity(fake.host, 'me', 2)
    const seen = await recording(fake)
    await invoke('native_repository', { command: { operation: 'snapshot' }, expectedGeneration: 2 })
    await failure(invoke('native_repository', { command: { operation: 'nothing' }, expectedGeneration: 2 }))
    await failure(invoke('native_send', { peer: keyOf('x'), content: 'a', expectedGeneration: 1 }))
    await settle()
    expect(seen).toEqual([])
    await failure(invoke('native_send', { peer: keyOf('x'), content: 'a', expectedGeneration: 2 }))
    await settle()
    expect(seen.map(([type]) => type)).toEqual(['messages-changed', 'unread-changed'])
  })

  it('a reset leaves no session: only "vesk-reception-status"', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    const seen = await recording(fake)
    await invoke('native_repository', { command: { operation: 'resetIdentity' }, expectedGeneration: 1 })
    await settle()
    expect(seen).toEqual([['status']])
  })
})
