import { describe, expect, it } from 'vitest'
import {
  getCurrentGeneration,
  getGenerationEpoch,
  nativeBridge,
} from '../../src/native/bridge.js'
import { setShellAdapter } from '../../src/shell/adapter.js'
import { fakeShellInPage, settle } from '../support/page.js'
import { readyIdentity } from '../support/fake-shell/index.js'

/** An adapter whose every call waits until the test answers it. */
function manualAdapter() {
  const calls = []
  setShellAdapter({
    invoke(command, args) {
      return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }))
    },
    listen: () => Promise.resolve(() => Promise.resolve()),
  })
  return calls
}

const identityAnswer = (generation) => ({
  identityPublicKey: `identity-${generation}`,
  encryptionPublicKey: `encryption-${generation}`,
  generation,
})

describe('generation guard', () => {
  it.each([
    ['snapshot', () => nativeBridge.snapshot()],
    ['send', () => nativeBridge.send('peer', 'hello')],
    ['wake', () => nativeBridge.wake()],
    ['visiblePeer', () => nativeBridge.visiblePeer('peer')],
    ['mutate', () => nativeBridge.mutate({ operation: 'markRead', peer: 'p' })],
    ['receptionStatus', () => nativeBridge.receptionStatus()],
    ['takeNotification', () => nativeBridge.takeNotification()],
  ])('%s without a generation fails and sends nothing', async (_name, call) => {
    const fake = fakeShellInPage()
    await expect(call()).rejects.toThrow('Identité native indisponible')
    expect(fake.calls).toEqual([])
  })

  it('publicIdentity without a generation omits expectedGeneration, then remembers it', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 4)
    await nativeBridge.publicIdentity()
    expect(fake.calls[0].args).toEqual({ command: { operation: 'publicIdentity' } })
    expect(getCurrentGeneration()).toBe(4)
    await nativeBridge.visiblePeer(null)
    expect(fake.calls[1].args).toEqual({ peer: null, expectedGeneration: 4 })
  })

  it('createIdentity without a phrase sends seed null', async () => {
    const fake = fakeShellInPage()
    await nativeBridge.createIdentity(['relay:1'])
    expect(fake.calls[0].args.command).toEqual({
      operation: 'createIdentity',
      origins: ['relay:1'],
      seed: null,
    })
    expect(fake.calls[0].args).not.toHaveProperty('expectedGeneration')
  })

  it('a failed resetIdentity still leaves no generation', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 2)
    await nativeBridge.publicIdentity()
    fake.fail('native_repository:resetIdentity', 'persistent storage failed')
    await expect(nativeBridge.resetIdentity()).rejects.toBe('persistent storage failed')
    expect(fake.callsOf('native_repository:resetIdentity')[0].args.expectedGeneration).toBe(2)
    expect(getCurrentGeneration()).toBeUndefined()
    await expect(nativeBridge.snapshot()).rejects.toThrow('Identité native indisponible')
  })

  it('host failures reach the caller as the plain text', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    await nativeBridge.publicIdentity()
    fake.host.generation = 2
    const failure = await nativeBridge.wake().catch((e) => e)
    expect(failure).toBe('identity changed')
  })
})

describe('generation epoch races', () => {
  it('of two overlapping publicIdentity calls the first fails with "Session modifiée"', async () => {
    const calls = manualAdapter()
    const first = nativeBridge.publicIdentity()
    const second = nativeBridge.publicIdentity()
    expect(getGenerationEpoch()).toBe(2)
    calls[1].resolve(identityAnswer(7))
    await expect(second).resolves.toEqual(identityAnswer(7))
    calls[0].resolve(identityAnswer(6))
    await expect(first).rejects.toThrow('Session modifiée')
    expect(getCurrentGeneration()).toBe(7)
  })

  it('the first answer arriving first is refused all the same', async () => {
    const calls = manualAdapter()
    const first = nativeBridge.publicIdentity()
    const second = nativeBridge.createIdentity([], 'phrase')
    calls[0].resolve(identityAnswer(3))
    await expect(first).rejects.toThrow('Session modifiée')
    expect(getCurrentGeneration()).toBeUndefined()
    calls[1].resolve(identityAnswer(4))
    await expect(second).resolves.toMatchObject({ generation: 4 })
    expect(getCurrentGeneration()).toBe(4)
  })

  it('a reset during a createIdentity voids its answer', async () => {
    const calls = manualAdapter()
    const creating = nativeBridge.createIdentity([], 'phrase')
    const resetting = nativeBridge.resetIdentity()
    calls[1].resolve(null)
    await resetting
    calls[0].resolve(identityAnswer(9))
    await expect(creating).rejects.toThrow('Session modifiée')
    expect(getCurrentGeneration()).toBeUndefined()
  })

  it('a failed generation call leaves the generation unchanged', async () => {
    const calls = manualAdapter()
    const first = nativeBridge.publicIdentity()
    calls[0].resolve(identityAnswer(5))
    await first
    const failing = nativeBridge.publicIdentity()
    expect(calls[1].args.expectedGeneration).toBe(5)
    calls[1].reject('secrets unavailable')
    await expect(failing).rejects.toBe('secrets unavailable')
    expect(getCurrentGeneration()).toBe(5)
  })
})

describe('event subscriptions', () => {
  it('drop reception payloads of another generation or without a known one', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 3)
    const results = []
    const events = []
    await nativeBridge.onReception((r) => results.push(r))
    await nativeBridge.onReceptionEvent((e) => events.push(e))
    fake.emitReception({ requestId: 'before' }, 3)
    expect(results).toEqual([])
    await nativeBridge.publicIdentity()
    fake.emitReception({ requestId: 'stale' }, 2)
    fake.emitReception({ requestId: 'current' }, 3)
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 1 }, 4)
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 2 }, 3)
    expect(results).toEqual([{ requestId: 'current' }])
    expect(events).toEqual([{ type: 'messages-changed', revision: 2 }])
  })

  it('status, permission and activation reach their handlers whatever the generation', async () => {
    const fake = fakeShellInPage()
    const seen = []
    await nativeBridge.onReceptionStatus((...a) => seen.push(['status', a.length]))
    await nativeBridge.onNotificationPermission((...a) => seen.push(['permission', a.length]))
    await nativeBridge.onNotificationActivation((...a) => seen.push(['activation', a.length]))
    await nativeBridge.onForegroundActive((...a) => seen.push(['foreground', a.length]))
    fake.emit('vesk-reception-status')
    fake.emit('vesk-notification-permission')
    fake.emit('vesk-notification-activation')
    fake.emit('vesk-foreground-active')
    expect(seen).toEqual([
      ['status', 0],
      ['permission', 0],
      ['activation', 0],
      ['foreground', 0],
    ])
  })

  it('the removal function unsubscribes through the event module', async () => {
    const fake = fakeShellInPage()
    let count = 0
    const stop = await nativeBridge.onReceptionStatus(() => (count += 1))
    expect(fake.listenerCount('vesk-reception-status')).toBe(1)
    await stop()
    fake.emit('vesk-reception-status')
    expect(count).toBe(0)
    expect(fake.listenerCount('vesk-reception-status')).toBe(0)
    expect(fake.callsOf('plugin:event|unlisten')[0].args).toMatchObject({
      event: 'vesk-reception-status',
    })
  })

  it('a refused subscription reaches the subscriber', async () => {
    const fake = fakeShellInPage()
    fake.fail('plugin:event|listen', 'not allowed: event.listen')
    await expect(nativeBridge.onReception(() => {})).rejects.toBe('not allowed: event.listen')
  })
})

describe('commands', () => {
  it('send the argument objects of the host', async () => {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    await nativeBridge.publicIdentity()
    await nativeBridge.iosTestMode()
    await nativeBridge.continuedSync()
    await nativeBridge.batteryStatus()
    await nativeBridge.requestNotificationPermission()
    await nativeBridge.openNotificationSettings()
    await nativeBridge.migrationStatus()
    await settle()
    expect(fake.calls.slice(1).map((c) => [c.command, c.args])).toEqual([
      ['native_ios_test_mode', { mode: null, expectedGeneration: 1 }],
      ['native_continued_sync', { action: 'status', expectedGeneration: 1 }],
      ['native_battery_settings', { open: false }],
      ['native_notification_permission_action', { settings: false }],
      ['native_notification_permission_action', { settings: true }],
      ['native_repository', { command: { operation: 'migrationStatus' } }],
    ])
  })

  it('has no member for signing', () => {
    expect(nativeBridge).not.toHaveProperty('sign')
  })
})
