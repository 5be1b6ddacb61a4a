// Conversation summaries and the messages of each peer: a projection of the last
// applied snapshot, plus the sent messages that a relay accepted but the host did not
// record ("transient sends"), kept in memory until a snapshot holds them.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useAppStore } from './app.js'
import {
  compareMessages,
  isValidTimestamp,
  lastTimedMessage,
  sortConversations,
} from '../messages/ordering.js'

export const INVALID_TIMESTAMP = 'Horodatage du message invalide'

export const useMessagesStore = defineStore('messages', () => {
  const conversations = ref([])
  const messages = ref({})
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
    messages.value = nextMessages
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
    messages.value[peer] = list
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

  const markRead = (peer) => useAppStore().mutateNative({ operation: 'markRead', peer })
  const deleteConversation = (peer) =>
    useAppStore().mutateNative({ operation: 'deleteConversation', peer })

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
    markRead,
    deleteConversation,
    clearTransient,
    clearAll,
  }
})
