// The rows of the home lists as plain values: what each row shows, derived from the
// contacts and messages stores. Rebuilt on every change of the stores, but a row that
// shows the same as before is the previous object, and a list whose rows are all the
// previous ones in the same order is the previous list, so a snapshot that changes
// nothing on the lists renders nothing again.
import { formatConversationTime } from './conversationTime.js'
import { displayName } from '../contacts/displayName.js'

/** Identity public key → name, of the first contact with that key. */
export function namesByIdentity(contacts) {
  const names = new Map()
  for (const contact of contacts) {
    if (!names.has(contact.identityPublicKey)) names.set(contact.identityPublicKey, contact.name)
  }
  return names
}

function sameRow(a, b) {
  for (const key in a) if (a[key] !== b[key]) return false
  return true
}

/**
 * `rows` with each row that equals the previous row of the same key replaced by that
 * previous row; `previous` itself when every row and the order are unchanged.
 */
export function keepUnchanged(previous, rows, keyOf) {
  if (!previous) return rows
  const before = new Map(previous.map((row) => [keyOf(row), row]))
  let same = rows.length === previous.length
  const kept = rows.map((row, index) => {
    const old = before.get(keyOf(row))
    const result = old && sameRow(old, row) ? old : row
    if (result !== previous[index]) same = false
    return result
  })
  return same ? previous : kept
}

export const contactRow = (contact) => ({
  id: contact.id,
  name: contact.name ?? '',
  identityPublicKey: contact.identityPublicKey,
})

export const conversationRow = (conversation, names, now) => ({
  peer: conversation.peerPublicKey,
  name: displayName(names.get(conversation.peerPublicKey)),
  time: formatConversationTime(conversation.lastMessageAt, now),
  preview: conversation.lastMessage,
  unread: conversation.unread,
})
