import { describe, expect, it } from 'vitest'
import { changedTail, tailStart } from '../../src/stores/snapshotTail.js'

const tail = {
  origins: ['relay.vesk.example:41234'],
  relayMode: 'automatic',
  relayState: { contacts: [{ address: 'r1:80', publicKey: 'K', seenAt: 10, failures: 1 }], lastDiscovery: 11, lastSource: null },
  settings: { backgroundEnabled: true, notificationsEnabled: true, notificationContent: 'preview' },
  revision: 42,
}
// The members before the tail may hold a member named "origins" (a peer key, a
// timestamp, which may be any JSON value) and texts that look like the tail.
const head = {
  contacts: [{ id: 'c', identityPublicKey: 'I', encryptionPublicKey: 'E', name: ',"origins":["x:1"],"revision":1}', addedAt: 1 }],
  conversations: [],
  messages: {
    origins: [{ id: 'm', content: 'a","origins":[],"revision":7}', from: 'b', to: 'T', timestamp: { a: 0, origins: ['y:2'], revision: 3 }, sent: false }],
  },
}
const text = (fields = {}) => JSON.stringify({ ...head, ...tail, ...fields })
const startOf = (value) => tailStart(value, JSON.parse(value))

describe('snapshot tail', () => {
  it('begins at the outermost "origins" of a text parsed whole, names of that kind before it notwithstanding', () => {
    const applied = text()
    const start = startOf(applied)
    expect(start).toBe(applied.indexOf(',"origins":["relay'))
    const next = text({ relayState: { ...tail.relayState, lastDiscovery: 12 }, revision: 43, origins: [] })
    expect(changedTail(next, applied, start)).toEqual({ ...tail, relayState: { ...tail.relayState, lastDiscovery: 12 }, revision: 43, origins: [] })
  })

  it.each([
    ['with the members in another order', JSON.stringify({ ...tail, ...head })],
    ['with a member after the tail', JSON.stringify({ ...head, ...tail, extra: 1 })],
    ['written with spaces', JSON.stringify({ ...head, ...tail }, null, 1)],
    ['without an "origins" member', JSON.stringify({ ...head, revision: 1 })],
    ['with a revision the page would write otherwise', text().replace('"revision":42', '"revision":42.0')],
  ])('cannot be told in a text %s', (_name, value) => {
    expect(startOf(value)).toBe(-1)
  })

  it.each([
    ['the bytes before it differ', (t) => t.replace('"id":"c"', '"id":"d"')],
    ['the bytes before it differ in length', (t) => t.replace('"id":"c"', '"id":"cc"')],
    ['a member follows the tail', (t) => `${t.slice(0, -1)},"contacts":[]}`],
    ['the tail misses a member', (t) => t.replace(',"relayMode":"automatic"', '')],
    ['the tail has its members in another order', (t) => t.replace(/,"settings":\{[^}]*\}/, '').replace('"revision":42}', `"revision":42,"settings":${JSON.stringify(tail.settings)}}`)],
    ['the tail does not parse', (t) => t.slice(0, -1)],
    ['the tail is no object', (t) => `${t.slice(0, t.lastIndexOf(',"origins":'))},"origins":[]]`],
    ['the text ends before it', (t) => t.slice(0, t.lastIndexOf(',"origins":'))],
  ])('is not read alone when %s', (_name, change) => {
    const applied = text()
    const start = startOf(applied)
    expect(start).toBeGreaterThan(0)
    expect(changedTail(change(applied), applied, start)).toBeNull()
  })

  it('is not read alone without a known start', () => {
    const applied = text()
    expect(changedTail(text({ revision: 43 }), applied, -1)).toBeNull()
  })
})
