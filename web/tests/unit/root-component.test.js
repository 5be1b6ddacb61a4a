import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../../src/App.vue'
import Home from '../../src/components/home/Home.vue'
import { useAppStore } from '../../src/stores/app.js'
import { fakeShellInPage, settle } from '../support/page.js'
import { keyOf, readyIdentity } from '../support/fake-shell/index.js'

const alice = keyOf('identity:alice')

function fakeHost(preset = {}) {
  const fake = fakeShellInPage({
    origins: ['relay.vesk.example:41234'],
    contacts: [
      { id: 'a', identityPublicKey: alice, encryptionPublicKey: keyOf('encryption:alice'), name: 'Alice', addedAt: 1 },
    ],
    conversations: [{ peerPublicKey: alice, lastMessage: 'Salut', lastMessageAt: Date.now(), unread: 1 }],
    messages: {},
    permission: 'granted',
    ...preset,
  })
  readyIdentity(fake.host, 'me', 1)
  return fake
}

let wrapper
function mountApp() {
  wrapper = mount(App, { attachTo: document.body })
  return wrapper
}
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const keys = (fake) => fake.calls.map((call) => call.key)

describe('mounting', () => {
  it('subscribes one event after the other, then starts, then takes the pending notification, asks for the tray and wakes', async () => {
    const fake = fakeHost()
    const listening = fake.hold('plugin:event|listen')
    mountApp()
    await fake.waitForHeld(listening, 1)
    await settle()
    expect(keys(fake)).toEqual(['plugin:event|listen'])
    for (let count = 2; count <= 4; count += 1) {
      listening.release()
      await fake.waitForHeld(listening, 1)
      expect(fake.callsOf('plugin:event|listen')).toHaveLength(count)
    }
    listening.release()
    fake.unhold('plugin:event|listen')
    await fake.waitForCalls('native_reception_wake')
    expect(fake.callsOf('plugin:event|listen').slice(0, 4).map((call) => call.args.event)).toEqual([
      'vesk-foreground-active',
      'vesk-reception',
      'vesk-reception-event',
      'vesk-notification-activation',
    ])
    // What follows the subscriptions (the notification panel subscribes once started).
    const started = keys(fake).slice(4).filter((key) => !key.startsWith('plugin:event'))
    expect(started.slice(0, 3)).toEqual([
      'native_repository:migrationStatus',
      'native_repository:publicIdentity',
      'native_repository:snapshot',
    ])
    const after = started.slice(3)
    expect(after).toEqual(expect.arrayContaining(['native_repository:takeNotification', 'native_desktop_tray_available']))
    expect(after.indexOf('native_reception_wake')).toBeGreaterThan(after.indexOf('native_desktop_tray_available'))
  })

  it('a subscription that completes after the unmount is cancelled and nothing starts', async () => {
    const fake = fakeHost()
    const listening = fake.hold('plugin:event|listen', { after: true })
    mountApp()
    await fake.waitForHeld(listening, 1)
    wrapper.unmount()
    wrapper = null
    listening.releaseAll()
    fake.unhold('plugin:event|listen')
    await fake.waitForCalls('plugin:event|unlisten')
    await settle()
    expect(fake.listenerCount('vesk-foreground-active')).toBe(0)
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(1)
    expect(fake.callsOf('native_repository')).toEqual([])
  })
})

async function mountedReady(preset) {
  const fake = fakeHost(preset)
  mountApp()
  await fake.waitForCalls('native_reception_wake')
  await settle()
  return fake
}

describe('returning to the foreground', () => {
  it('two focus events during a refresh make one more pass, not a second refresh beside it', async () => {
    const fake = await mountedReady()
    const before = fake.callsOf('native_repository:snapshot').length
    const snapshots = fake.hold('native_repository:snapshot')
    window.dispatchEvent(new Event('focus'))
    await fake.waitForHeld(snapshots, 1)
    window.dispatchEvent(new Event('focus'))
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(snapshots.waiting).toBe(1)
    snapshots.release()
    await fake.waitForHeld(snapshots, 1)
    await settle()
    expect(snapshots.waiting).toBe(1)
    snapshots.release()
    fake.unhold('native_repository:snapshot')
    await settle(10)
    expect(fake.callsOf('native_repository:snapshot').length - before).toBe(2)
  })

  it('a failed refresh is said in the store', async () => {
    const fake = await mountedReady()
    fake.fail('native_repository:snapshot', 'persistent storage failed', 1)
    window.dispatchEvent(new Event('focus'))
    await settle(10)
    expect(useAppStore().persistenceError).toBe('Impossible de rafraîchir les messages enregistrés.')
  })
})

describe('reception events', () => {
  it('"status-changed" and revisions not above the last acted on change nothing', async () => {
    const fake = await mountedReady()
    const snapshots = () => fake.callsOf('native_repository:snapshot').length
    const before = snapshots()
    fake.emitReceptionEvent({ type: 'status-changed', status: { state: 'idle' } })
    await settle()
    expect(snapshots()).toBe(before)
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 40 })
    await settle()
    expect(snapshots()).toBe(before + 1)
    fake.emitReceptionEvent({ type: 'unread-changed', revision: 40 })
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 12 })
    await settle()
    expect(snapshots()).toBe(before + 1)
    fake.emitReceptionEvent({ type: 'unread-changed', revision: 41 })
    await settle()
    expect(snapshots()).toBe(before + 2)
  })

  it('events during a refresh share the one refresh that follows it', async () => {
    const fake = await mountedReady()
    const snapshots = () => fake.callsOf('native_repository:snapshot').length
    const before = snapshots()
    const hold = fake.hold('native_repository:snapshot')
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 50 })
    await fake.waitForHeld(hold, 1)
    fake.emitReceptionEvent({ type: 'messages-changed', revision: 51 })
    fake.emitReceptionEvent({ type: 'unread-changed', revision: 52 })
    fake.emitReception({ distinctRelaysResponded: 1 })
    await settle()
    expect(hold.waiting).toBe(1)
    hold.release()
    await fake.waitForHeld(hold, 1)
    await settle()
    expect(hold.waiting).toBe(1)
    fake.unhold('native_repository:snapshot')
    await settle(10)
    expect(snapshots() - before).toBe(2)
  })

  it('a run sets the connection from the relays that answered', async () => {
    const fake = await mountedReady()
    const app = useAppStore()
    fake.emitReception({ distinctRelaysResponded: 1 })
    await settle()
    expect(app.connectionStatus).toBe('online')
    fake.emitReception({ distinctRelaysResponded: 0 })
    await settle()
    expect(app.connectionStatus).toBe('offline')
  })
})

describe('the visible conversation', () => {
  const bob = keyOf('identity:bob')
  const carol = keyOf('identity:carol')

  it('reports reach the host one at a time, in order, and the latest wins', async () => {
    const fake = await mountedReady()
    const home = wrapper.findComponent(Home)
    const reports = fake.hold('native_visible_peer')
    const before = fake.callsOf('native_visible_peer').length
    home.vm.$emit('chat', alice)
    await fake.waitForHeld(reports, 1)
    home.vm.$emit('chat', bob)
    await settle()
    home.vm.$emit('chat', carol)
    await settle()
    expect(reports.waiting).toBe(1)
    reports.release()
    await fake.waitForHeld(reports, 1)
    await settle()
    expect(reports.waiting).toBe(1)
    fake.unhold('native_visible_peer')
    await settle(10)
    const sent = fake.callsOf('native_visible_peer').slice(before).map((call) => call.args.peer)
    // Later reports (after the refresh that the mark's revision brings) name Carol too.
    expect(sent.slice(0, 2)).toEqual([alice, carol])
    expect(new Set(sent.slice(1))).toEqual(new Set([carol]))
    expect(fake.host.visiblePeer).toBe(carol)
  })
})

describe('notification activations', () => {
  it('an answer that comes after an identity change began is dropped', async () => {
    const fake = await mountedReady()
    fake.host.notifications.push({ kind: 'conversation', peer: alice })
    const taking = fake.hold('native_repository:takeNotification', { after: true })
    fake.emit('vesk-notification-activation')
    await fake.waitForHeld(taking, 1)
    useAppStore().sessionRevision += 1
    taking.releaseAll()
    fake.unhold('native_repository:takeNotification')
    await settle()
    expect(wrapper.find('.chat').exists()).toBe(false)
  })

  it('one that arrives during an identity change is taken once the change is over', async () => {
    const fake = await mountedReady()
    const creating = fake.hold('native_repository:createIdentity')
    const restoring = useAppStore().importKeys('une phrase')
    await fake.waitForHeld(creating, 1)
    fake.host.notifications.push({ kind: 'conversation', peer: alice })
    fake.emit('vesk-notification-activation')
    await settle()
    expect(fake.host.notifications).toHaveLength(1)
    creating.release()
    fake.unhold('native_repository:createIdentity')
    await restoring
    await settle(10)
    expect(fake.host.notifications).toHaveLength(0)
  })

  it('a failure is said in the store', async () => {
    const fake = await mountedReady()
    fake.fail('native_repository:takeNotification', 'persistent storage failed', 1)
    fake.emit('vesk-notification-activation')
    await settle()
    expect(useAppStore().persistenceError).toBe('Impossible d’ouvrir la conversation depuis la notification.')
  })
})

describe('the wake', () => {
  it('a failed wake counts as offline; going back online wakes again', async () => {
    const fake = await mountedReady()
    const app = useAppStore()
    app.setConnectionStatus('online')
    fake.fail('native_reception_wake', 'identity changed', 1)
    window.dispatchEvent(new Event('online'))
    await settle()
    expect(app.connectionStatus).toBe('offline')
    const wakes = fake.host.wakes
    window.dispatchEvent(new Event('online'))
    await settle()
    expect(fake.host.wakes).toBe(wakes + 1)
  })
})
