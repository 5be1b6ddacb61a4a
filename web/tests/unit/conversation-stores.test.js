import { describe, expect, it } from 'vitest'
import { useAppStore } from '../../src/stores/app.js'
import { useContactsStore } from '../../src/stores/contacts.js'
import { useMessagesStore } from '../../src/stores/messages.js'
import { compareMessages, isValidTimestamp } from '../../src/messages/ordering.js'
import { nativeBridge } from '../../src/native/bridge.js'
import { keyOf, readyIdentity } from '../support/fake-shell/index.js'
import { fakeShellInPage } from '../support/page.js'

const peer = keyOf('peer')
const other = keyOf('other')
const own = keyOf('own')
const message = (id, timestamp, fields = {}) => ({
  id,
  content: id,
  from: peer,
  to: own,
  timestamp,
  sent: false,
  ...fields,
})

describe('timestamps', () => {
  it.each([
    [0, true],
    [8_640_000_000_000_000, true],
    [1.5, false],
    [-1, false],
    [8_640_000_000_000_001, false],
    ['5', false],
    [null, false],
    [Number.NaN, false],
  ])('isValidTimestamp(%j) is %j', (value, valid) => {
    expect(isValidTimestamp(value)).toBe(valid)
  })

  it('sorts valid timestamps first, ascending, keeping the order of equals', () => {
    const list = [
      message('none-1', null),
      message('late', 9),
      message('bad', -3),
      message('early-1', 1),
      message('early-2', 1),
    ]
    expect([...list].sort(compareMessages).map((m) => m.id)).toEqual([
      'early-1',
      'early-2',
      'late',
      'none-1',
      'bad',
    ])
  })
})

describe('messages store', () => {
  it('addMessage keeps the conversation on the last timed message and counts received ones', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'hello', false, own, 10, 'a')
    messages.addMessage(peer, 'reply', true, own, 20, 'b')
    messages.addMessage(peer, 'older', false, own, 5, 'c')
    expect(messages.getMessages(peer).map((m) => m.id)).toEqual(['c', 'a', 'b'])
    expect(messages.getConversation(peer)).toEqual({
      peerPublicKey: peer,
      lastMessage: 'reply',
      lastMessageAt: 20,
      unread: 2,
    })
    expect(messages.getMessages(peer)[2]).toMatchObject({ from: own, to: peer, sent: true })
  })

  it('addMessage refuses an invalid timestamp and ignores a repeated id', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    expect(() => messages.addMessage(peer, 'x', true, own, 8_640_000_000_000_001)).toThrow(
      'Horodatage du message invalide',
    )
    messages.addMessage(peer, 'x', true, own, 1, 'same')
    messages.addMessage(peer, 'x again', true, own, 2, 'same')
    expect(messages.getMessages(peer)).toHaveLength(1)
    messages.addMessage(peer, 'received copy', false, own, 3, 'same')
    expect(messages.getMessages(peer)).toHaveLength(2)
  })

  it('orders conversations latest first, a null time counting as 0', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    messages.projectNative({}, [
      { peerPublicKey: 'a', lastMessage: '', lastMessageAt: null, unread: 0 },
      { peerPublicKey: 'b', lastMessage: '', lastMessageAt: 3, unread: 0 },
      { peerPublicKey: 'c', lastMessage: '', lastMessageAt: 0, unread: 0 },
    ])
    expect(messages.conversations.map((c) => c.peerPublicKey)).toEqual(['b', 'a', 'c'])
  })

  it('a transient send survives snapshots until one holds it as sent', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'pending', true, own, 50, 't')
    const received = message('t', 50, { content: 'pending' })
    messages.projectNative(
      { [peer]: [message('n', 40), received] },
      [{ peerPublicKey: peer, lastMessage: 'n', lastMessageAt: 60, unread: 1 }],
    )
    expect(messages.getMessages(peer).map((m) => [m.id, m.sent])).toEqual([
      ['n', false],
      ['t', false],
      ['t', true],
    ])
    expect(messages.getConversation(peer).lastMessage).toBe('n')
    messages.projectNative({ [peer]: [{ ...received, sent: true, from: own, to: peer }] }, [])
    messages.projectNative({}, [])
    expect(messages.getMessages(peer)).toEqual([])
  })

  it('a transient send becomes the last message of an older or missing conversation', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'mine', true, own, 50, 't1')
    messages.addMessage(other, 'theirs', true, own, 70, 't2')
    messages.projectNative({}, [
      { peerPublicKey: peer, lastMessage: 'old', lastMessageAt: 50, unread: 3 },
    ])
    expect(messages.conversations).toEqual([
      { peerPublicKey: other, lastMessage: 'theirs', lastMessageAt: 70, unread: 0 },
      { peerPublicKey: peer, lastMessage: 'mine', lastMessageAt: 50, unread: 3 },
    ])
  })

  it('a snapshot keeps the list and records of the previous one that hold the same values', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    const history = () => [message('a', 1), message('b', 2), message('b', 2, { sent: true })]
    messages.projectNative({ [peer]: history(), [other]: [message('o', 3)] }, [])
    const first = messages.getMessages(peer)
    const otherFirst = messages.getMessages(other)

    messages.projectNative({ [peer]: history(), [other]: [message('o', 3)] }, [])
    expect(messages.getMessages(peer)).toBe(first)
    expect(messages.getMessages(other)).toBe(otherFirst)

    const changed = history()
    changed[1] = message('b', 2, { content: 'edited' })
    messages.projectNative({ [peer]: [...changed, message('c', 4)] }, [])
    const second = messages.getMessages(peer)
    expect(second).not.toBe(first)
    expect(second.map((m) => m.content)).toEqual(['a', 'edited', 'b', 'c'])
    expect(second[0]).toBe(first[0])
    expect(second[2]).toBe(first[2])
    expect(messages.getMessages(other)).toEqual([])

    messages.addMessage(peer, 'mine', true, own, 5, 'd')
    expect(messages.getMessages(peer).map((m) => m.id)).toEqual(['a', 'b', 'b', 'c', 'd'])
    expect(messages.getMessages(peer)[3]).toBe(second[3])
  })

  it('clearTransient and clearAll', () => {
    fakeShellInPage()
    const messages = useMessagesStore()
    messages.addMessage(peer, 'x', true, own, 1, 't')
    messages.clearTransient()
    messages.projectNative({}, [])
    expect(messages.getMessages(peer)).toEqual([])
    messages.addMessage(peer, 'y', false, own, 1)
    messages.clearAll()
    expect(messages.conversations).toEqual([])
    expect(messages.messages).toEqual({})
  })
})

describe('contacts store and conversation commands', () => {
  async function ready() {
    const fake = fakeShellInPage()
    readyIdentity(fake.host, 'me', 1)
    fake.host.contacts = [
      { id: 'id-a', identityPublicKey: peer, encryptionPublicKey: keyOf('enc-1'), name: 'Alice', addedAt: 7 },
    ]
    const app = useAppStore()
    await app.init()
    return { fake, app, contacts: useContactsStore() }
  }

  it('adding a known key with an empty name keeps its id, name and date', async () => {
    const { fake, app } = await ready()
    await app.addContact(peer, keyOf('enc-2'), '')
    expect(fake.callsOf('native_repository:putContact')[0].args.command.contact).toEqual({
      id: 'id-a',
      identityPublicKey: peer,
      encryptionPublicKey: keyOf('enc-2'),
      name: 'Alice',
      addedAt: 7,
    })
  })

  it('a new contact gets a version 4 id, the present time and no empty name', async () => {
    const { fake, app, contacts } = await ready()
    const before = Date.now()
    await app.addContact(other, keyOf('enc-3'), '')
    const sent = fake.callsOf('native_repository:putContact')[0].args.command.contact
    expect(sent.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(sent).not.toHaveProperty('name')
    expect(sent.addedAt).toBeGreaterThanOrEqual(before)
    expect(contacts.contacts.map((c) => c.identityPublicKey)).toEqual([peer, other])
  })

  it('updateContact with an empty name removes the name; unknown ids send nothing', async () => {
    const { fake, app, contacts } = await ready()
    await app.updateContact('id-a', '')
    expect(fake.callsOf('native_repository:putContact')[0].args.command.contact).not.toHaveProperty('name')
    expect(contacts.contacts[0]).not.toHaveProperty('name')
    await app.updateContact('nobody', 'X')
    await app.removeContact('nobody')
    expect(fake.callsOf('native_repository:putContact')).toHaveLength(1)
    expect(fake.callsOf('native_repository:removeContact')).toEqual([])
  })

  it('removeContact sends the identity key', async () => {
    const { fake, app, contacts } = await ready()
    await app.removeContact('id-a')
    expect(fake.callsOf('native_repository:removeContact')[0].args.command).toEqual({
      operation: 'removeContact',
      identity: peer,
    })
    expect(contacts.contacts).toEqual([])
  })

  it('markRead clears unread only for the peer reported visible', async () => {
    const { fake, app } = await ready()
    fake.host.conversations = [{ peerPublicKey: peer, lastMessage: 'x', lastMessageAt: 1, unread: 2 }]
    const messages = useMessagesStore()
    await app.markRead(peer)
    expect(messages.getConversation(peer).unread).toBe(2)
    await nativeBridge.visiblePeer(peer)
    await app.markRead(peer)
    expect(messages.getConversation(peer).unread).toBe(0)
  })
})
