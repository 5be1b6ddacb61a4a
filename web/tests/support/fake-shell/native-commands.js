// The host's own commands other than "native_repository", with their answers and
// failure texts on this desktop host.
import { session } from './host-state.js'
import { boolean, enumeration, optional, string, SyncRequest, u64 } from './readers.js'
import { announcingOperation, repository, RepositoryCommand } from './repository.js'
import { copy, isKey, syncResult, utf8Length } from './values.js'

const IOS_TEST_MODES = [
  'all',
  'foreground',
  'background-completion',
  'app-refresh',
  'processing',
  'widget',
  'app-intent',
  'continued-processing',
]

/** The session check of the commands on user data. */
function checkSession(host, expectedGeneration, mismatch = 'identity changed') {
  const current = session(host)
  if (!current) throw 'identity not initialized'
  if (current.generation !== expectedGeneration) throw mismatch
  return current
}

function newMessageId() {
  return crypto.randomUUID()
}

function recordSent(host, peer, message) {
  const list = host.messages[peer] ?? []
  host.messages[peer] = [...list, message]
  const conversation = host.conversations.find((c) => c.peerPublicKey === peer)
  if (conversation) {
    conversation.lastMessage = message.content
    conversation.lastMessageAt = message.timestamp
  } else {
    host.conversations.unshift({
      peerPublicKey: peer,
      lastMessage: message.content,
      lastMessageAt: message.timestamp,
      unread: 0,
    })
  }
  host.revision += 1
}

function send(host, { peer, content, expectedGeneration }) {
  const current = checkSession(host, expectedGeneration)
  if (!host.receptionReady) throw 'persistent storage failed'
  const contact = host.contacts.find((c) => c.identityPublicKey === peer)
  if (!contact) throw 'invalid identity'
  if (host.origins.length === 0) throw 'no allowed relays'
  if (utf8Length(content) > 8176) throw 'invalid envelope'
  if (!isKey(contact.encryptionPublicKey)) throw 'invalid encoding'
  const messageId = newMessageId()
  const timestamp = host.sendTimestamp ?? Date.now()
  if (host.sendOutcome === 'unrecorded') return { messageId, timestamp, recorded: false }
  recordSent(host, peer, {
    id: messageId,
    content,
    from: current.identity,
    to: peer,
    timestamp,
    sent: true,
  })
  if (host.sendOutcome === 'absent') return { messageId, timestamp }
  return { messageId, timestamp, recorded: true }
}

export function receptionStatus(host, { expectedGeneration }) {
  checkSession(host, expectedGeneration, 'identity-changed')
  if (host.permissionUnavailable) throw 'notification service unavailable'
  const background = host.settings.backgroundEnabled
  const availability = (available) => (background ? available : 'disabled')
  const status = (state, backgroundAvailability, detailCode = null) => ({
    state,
    backgroundAvailability,
    notificationPermission: host.permission,
    lastAttemptAt: host.history.lastAttemptAt,
    lastSuccessAt: host.history.lastSuccessAt,
    detailCode,
  })
  if (!host.receptionReady) return status('unavailable', availability('unavailable'), 'migration-required')
  if (host.runLockHeld) return status('running', availability('available'))
  if (host.loopState === 'running') return status('idle', availability('available'))
  if (host.loopState === 'unavailable') {
    return status('unavailable', availability('unavailable'), host.history.outcome)
  }
  return status(host.loopState, availability('available'))
}

const isUiTrigger = (trigger) => trigger === 'foreground' || trigger === 'manual'
const validRequestId = (id) => utf8Length(id) > 0 && utf8Length(id) <= 128

function synchronize(host, { request, expectedGeneration }) {
  // Before anything else: no bridge, no session check.
  if (!isUiTrigger(request.trigger)) throw 'invalid-ui-trigger'
  checkSession(host, expectedGeneration)
  if (!validRequestId(request.requestId)) throw 'invalid-request-id'
  // Configured without a relay, the run ends before its first pass.
  if (host.relayMode === 'configured' && host.origins.length === 0) {
    return syncResult(request.requestId, { reason: 'no-relays', passesCompleted: 0 })
  }
  return syncResult(request.requestId)
}

const sessionHolds = (host, { expectedGeneration }) =>
  session(host)?.generation === expectedGeneration

/** Whether "native_sync" got as far as its run. */
const syncRan = (host, args) =>
  isUiTrigger(args.request.trigger) &&
  sessionHolds(host, args) &&
  validRequestId(args.request.requestId)

/**
 * `announces`: what the host tells the page once a call has run, whatever its outcome:
 * "data" (the revision as "messages-changed" and "unread-changed") and "status"
 * ("vesk-reception-status", then "status-changed").
 */
export const NATIVE_COMMANDS = {
  native_repository: {
    args: { command: RepositoryCommand, expectedGeneration: optional(u64) },
    run: repository,
    announces: (host, { command }) => (announcingOperation(command) ? ['data', 'status'] : []),
  },
  native_send: {
    args: { peer: string, content: string, expectedGeneration: u64 },
    run: send,
    // Every send that passed the session check, also a failed one; no status.
    announces: (host, args) => (sessionHolds(host, args) ? ['data'] : []),
  },
  native_sync: {
    args: { request: SyncRequest, expectedGeneration: u64 },
    run: synchronize,
    announces: (host, args) => (syncRan(host, args) ? ['data', 'status'] : []),
  },
  native_cancel: { args: { requestId: string }, run: () => null },
  native_reception_wake: {
    args: { expectedGeneration: u64 },
    run(host, { expectedGeneration }) {
      checkSession(host, expectedGeneration)
      host.wakes += 1
      return null
    },
  },
  native_reception_status: { args: { expectedGeneration: u64 }, run: receptionStatus },
  native_visible_peer: {
    args: { peer: optional(string), expectedGeneration: u64 },
    run(host, { peer, expectedGeneration }) {
      checkSession(host, expectedGeneration)
      host.visiblePeer = typeof peer === 'string' && host.windowInView ? peer : null
      return null
    },
  },
  native_continued_sync: {
    args: { action: enumeration(['status', 'submit', 'cancel']), expectedGeneration: u64 },
    run: () => ({
      supported: false,
      state: 'idle',
      passesCompleted: 0,
      messagesAdded: 0,
      reason: null,
      submission: null,
    }),
  },
  native_notification_permission: {
    args: {},
    run(host) {
      if (host.permissionUnavailable) throw 'notification-unavailable'
      return host.permission
    },
  },
  native_notification_permission_action: {
    args: { settings: boolean },
    run(host, { settings }) {
      if (host.permissionUnavailable) throw 'notification-unavailable'
      host.permissionActions.push(settings ? 'settings' : 'request')
      return null
    },
  },
  native_battery_settings: { args: { open: boolean }, run: () => 'unsupported' },
  native_ios_test_mode: {
    args: { mode: optional(enumeration(IOS_TEST_MODES)), expectedGeneration: u64 },
    run: () => ({ supported: false, mode: 'all' }),
  },
  native_desktop_tray_available: { args: {}, run: (host) => copy(host.trayAvailable) },
}
