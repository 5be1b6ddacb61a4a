// Conversation summaries and the messages of each peer: a projection of the last
// applied snapshot, which the application store writes, plus the sent messages that a
// relay accepted but the host did not record ("transient sends"), kept in memory until
// a snapshot holds them.
//
// A message is a record that is replaced, never changed: the lists are shallow state,
// and a projection keeps the records and lists of the previous one wherever they hold
// the same values, so that a snapshot that changes nothing of a conversation neither
// re-renders its history nor leaves a copy of it behind.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import {
  compareMessages,
  isValidTimestamp,
  lastTimedMessage,
  sortConversations,
} from '../messages/ordering.js'

export const INVALID_TIMESTAMP = 'Horodatage du message invalide'

/** A message's identity: its id is unique among the messages of one direction, but a
 *  sent and a received message may carry the same id (the peer chose its own). */
export const messageKey = (message) => `${message.sent === true}:${message.id}`

function sameRecord(a, b) {
  const keys = Object.keys(a)
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]))
}

/** Each list of `next` with the records of `previous` that hold the same values, and
 *  the previous list itself where every record is the same. */
function reusingPrevious(next, previous) {
  const out = {}
  for (const [peer, list] of Object.entries(next)) {
    const before = previous[peer]
    if (!before) {
      out[peer] = list
      continue
    }
    const byKey = new Map(before.map((message) => [messageKey(message), message]))
    const kept = list.map((message) => {
      const old = byKey.get(messageKey(message))
      return old && sameRecord(old, message) ? old : message
    })
    out[peer] =
      kept.length === before.length && kept.every((message, i) => message === before[i])
        ? before
        : kept
  }
  return out
}

export const useMessagesStore = defineStore('messages', () => {
  const conversations = ref([])
  const messages = shallowRef({})
  // message id → { peer, message }, in insertion order; never stored.
  const transientSends = new Map()

  const sorted = (list) => [...list].sort(compareMessages)

  function projectNative(nativeMessages, nativeConversations) {
    const nextMessages = {}
    for (const [peer, list] of Object.entries(nativeMessages ?? {})) nextMessages[peer] = [...list]
    const nextConversations = (nativeConversations ?? []).map((c) => ({ ...c }))
    for (const [id, { peer, message }] of transientSends) {
      const list = nextMessages[peer] ?? []
      if (list.some((m) => m.id === id && m.sent === true)) {
        transientSends.delete(id)
        continue
      }
      nextMessages[peer] = sorted([...list, message])
      const conversation = nextConversations.find((c) => c.peerPublicKey === peer)
      if (!conversation) {
        nextConversations.push({
          peerPublicKey: peer,
          lastMessage: message.content,
          lastMessageAt: message.timestamp,
          unread: 0,
        })
      } else if (
        !isValidTimestamp(conversation.lastMessageAt) ||
        !(conversation.lastMessageAt > message.timestamp)
      ) {
        conversation.lastMessage = message.content
        conversation.lastMessageAt = message.timestamp
      }
    }
    messages.value = reusingPrevious(nextMessages, messages.value)
    conversations.value = sortConversations(nextConversations)
  }

  const getMessages = (peer) => messages.value[peer] ?? []
  const getConversation = (peer) => conversations.value.find((c) => c.peerPublicKey === peer)

  function addMessage(peer, content, sent, own, timestamp = Date.now(), id = undefined) {
    if (!isValidTimestamp(timestamp)) throw new Error(INVALID_TIMESTAMP)
    const existing = messages.value[peer] ?? []
    if (id !== undefined && existing.some((m) => m.id === id && m.sent === sent)) return
    const message = {
      id: id ?? crypto.randomUUID(),
      content,
      from: sent ? own : peer,
      to: sent ? peer : own,
      timestamp,
      sent,
    }
    if (sent) transientSends.set(message.id, { peer, message })
    const list = sorted([...existing, message])
    messages.value = { ...messages.value, [peer]: list }
    const last = lastTimedMessage(list)
    const conversation = conversations.value.find((c) => c.peerPublicKey === peer)
    if (conversation) {
      conversation.lastMessage = last.content
      conversation.lastMessageAt = last.timestamp
      if (!sent) conversation.unread += 1
    } else {
      conversations.value.push({
        peerPublicKey: peer,
        lastMessage: last.content,
        lastMessageAt: last.timestamp,
        unread: sent ? 0 : 1,
      })
    }
    conversations.value = sortConversations(conversations.value)
  }

  function clearTransient() {
    transientSends.clear()
  }

  function clearAll() {
    transientSends.clear()
    conversations.value = []
    messages.value = {}
  }

  return {
    conversations,
    messages,
    projectNative,
    getMessages,
    getConversation,
    addMessage,
    clearTransient,
    clearAll,
  }
})
