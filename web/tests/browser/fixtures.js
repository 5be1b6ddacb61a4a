// A user with a few contacts and conversations, for the screens that show them: long
// names, a long unbroken message, several lines, an unread count, a peer who is not a
// contact and a message without a valid date.
import { contact, message, peerKeys } from './screens.js'

const HOUR = 3_600_000
const DAY = 24 * HOUR

export const LONG_NAME = 'Bartholomew Wolfeschlegelsteinhausenbergerdorff de la Tour'
export const UNBROKEN = `https://relay.example/${'a1b2c3d4'.repeat(24)}`

export function workspaceHost(now = Date.now()) {
  const alice = peerKeys('alice').identityPublicKey
  const bob = peerKeys('bob').identityPublicKey
  const stranger = peerKeys('stranger').identityPublicKey
  const aliceMessages = [
    message('alice', 'Bonjour ! Tu as reçu mon QR code ?', now - 2 * DAY),
    message('alice', 'Oui, je viens de t’ajouter. On se voit demain ?', now - 2 * DAY + 60_000, true),
    message('alice', 'Parfait.\nÀ demain, 10 h devant la gare.\nJ’apporte les documents.', now - 3 * HOUR),
    message('alice', UNBROKEN, now - 2 * HOUR, true),
    message('alice', 'Message sans date valable', -5),
  ]
  return {
    origins: ['relay-one.vesk.example:41234', 'relay-two.vesk.example:41234'],
    contacts: [contact('alice', 'Alice Martin'), contact('bob', LONG_NAME), contact('carol')],
    conversations: [
      { peerPublicKey: alice, lastMessage: UNBROKEN, lastMessageAt: now - 2 * HOUR, unread: 3 },
      {
        peerPublicKey: bob,
        lastMessage: 'Une très longue phrase qui ne tient pas sur une seule ligne de la liste des conversations.',
        lastMessageAt: now - DAY - HOUR,
        unread: 0,
      },
      { peerPublicKey: stranger, lastMessage: 'Qui est-ce ?', lastMessageAt: now - 9 * DAY, unread: 1 },
    ],
    messages: {
      [alice]: aliceMessages,
      [bob]: [message('bob', 'Une très longue phrase qui ne tient pas sur une seule ligne de la liste des conversations.', now - DAY - HOUR)],
      [stranger]: [message('stranger', 'Qui est-ce ?', now - 9 * DAY)],
    },
  }
}

/** `count` journal entries, newest first, alternating runs and scheduling events. */
export function journal(count, now = Date.now()) {
  return Array.from({ length: count }, (_, index) => {
    const finishedAt = now - index * 60_000
    const run = index % 3 !== 1
    return {
      kind: run ? 'sync-finished' : 'schedule-accepted',
      trigger: run ? 'desktop-background' : 'foreground',
      appState: run ? 'background' : 'foreground',
      requestedAt: index % 5 === 4 ? null : finishedAt - 900,
      startedAt: finishedAt - 800,
      finishedAt,
      durationMs: 800,
      outcome: index % 7 === 6 ? 'network-error' : 'completed',
      counters: {
        passes: 1,
        relays: 2,
        messages: index % 4,
        duplicates: 0,
        rejected: 0,
        acknowledgementsSucceeded: index % 4,
        acknowledgementsFailed: 0,
        acknowledgementsDeferred: 0,
      },
    }
  })
}
