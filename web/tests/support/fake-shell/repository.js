// "native_repository" of the fake host: reading the command, the gate, the ready
// check and the operations the page uses, with the host's answers and failure texts.
import {
  clearStore,
  publicIdentityOf,
  receiptOf,
  session,
  snapshotOf,
} from './host-state.js'
import {
  any,
  Contact,
  describe,
  elementCount,
  invalidLength,
  list,
  MigrationReceipt,
  missingField,
  optional,
  ReadError,
  ReceptionSettings,
  record,
  RelayMode,
  string,
  unknownVariant,
} from './readers.js'
import {
  copy,
  defaultSettings,
  identityFrom,
  isKey,
  keyOf,
  parsesAsEndpoint,
  randomKey,
} from './values.js'

export const OPERATIONS = [
  'createIdentity',
  'resetIdentity',
  'sign',
  'migrationStatus',
  'migrationBegin',
  'migrationFinish',
  'snapshot',
  'receptionHistory',
  'diagnostics',
  'takeNotification',
  'publicIdentity',
  'putContact',
  'removeContact',
  'markRead',
  'deleteConversation',
  'configureRelays',
  'updateSettings',
]

// Each operation's members in declaration order (the order of the array form).
const MEMBERS = {
  createIdentity: [
    ['seed', optional(string)],
    ['origins', list(string)],
  ],
  sign: [['data', string]],
  // The legacy hand-over's records are taken as they come; the branches check them.
  migrationBegin: [
    ['identity', any],
    ['data', any],
  ],
  migrationFinish: [['receipt', MigrationReceipt]],
  putContact: [['contact', Contact]],
  removeContact: [['identity', string]],
  markRead: [['peer', string]],
  deleteConversation: [['peer', string]],
  configureRelays: [
    ['origins', list(string)],
    ['mode', RelayMode],
  ],
  updateSettings: [['settings', ReceptionSettings]],
}

/** The reader of an operation's members, named as the host names the variant. */
const membersOf = (operation) =>
  record(
    `struct variant RepositoryCommand::${operation[0].toUpperCase()}${operation.slice(1)}`,
    MEMBERS[operation],
  )

// The operations after which the host announces the revision and the status.
const ANNOUNCING = new Set([
  'createIdentity',
  'resetIdentity',
  'migrationStatus',
  'migrationBegin',
  'migrationFinish',
  'putContact',
  'removeContact',
  'markRead',
  'deleteConversation',
  'configureRelays',
  'updateSettings',
])

/** True for a command (as read) of one of those operations. */
export const announcingOperation = (command) => ANNOUNCING.has(command.operation)

const ALWAYS = new Set(['migrationStatus', 'migrationBegin', 'migrationFinish', 'publicIdentity'])
const WITHOUT_SESSION = new Set(['createIdentity', 'resetIdentity'])
const NEEDS_READY = new Set([
  'sign',
  'snapshot',
  'publicIdentity',
  'putContact',
  'removeContact',
  'markRead',
  'deleteConversation',
  'configureRelays',
  'updateSettings',
])

function readOperationName(name) {
  if (typeof name !== 'string') {
    throw new ReadError(`invalid type: ${describe(name)}, expected variant identifier`)
  }
  if (!OPERATIONS.includes(name)) throw unknownVariant(name, OPERATIONS)
  return name
}

/**
 * The host's reader of `RepositoryCommand`, the argument `command`: the object tagged by
 * "operation", or the array of the name and the members' values in declaration order.
 * An operation without members takes whatever else the command holds.
 */
export function RepositoryCommand(command) {
  if (Array.isArray(command)) {
    if (command.length === 0) throw missingField('operation')
    const operation = readOperationName(command[0])
    const fields = MEMBERS[operation]
    if (!fields) return { operation }
    const elements = command.slice(1)
    const read = membersOf(operation)(elements.slice(0, fields.length))
    if (elements.length > fields.length) {
      throw invalidLength(elements.length, `${elementCount(fields.length)} in sequence`)
    }
    return { operation, ...read }
  }
  if (command === null || typeof command !== 'object') {
    throw new ReadError(
      `invalid type: ${describe(command)}, expected internally tagged enum RepositoryCommand`,
    )
  }
  if (!('operation' in command)) throw missingField('operation')
  const operation = readOperationName(command.operation)
  return MEMBERS[operation] ? { operation, ...membersOf(operation)(command) } : { operation }
}

function gate(host, operation, expectedGeneration) {
  if (ALWAYS.has(operation)) return
  const current = session(host)
  if (!current) {
    if (WITHOUT_SESSION.has(operation)) return
    throw 'identity changed'
  }
  if (expectedGeneration !== current.generation) throw 'identity changed'
}

function readyCheck(host) {
  if (!host.identity) throw 'identity not initialized'
  if (!host.receptionReady) throw 'persistent storage failed'
}

function changed(host) {
  host.revision += 1
  return copy(snapshotOf(host))
}

function validIdentity(identity) {
  if (identity === null || typeof identity !== 'object') throw 'invalid identity'
  if (!isKey(identity.identityPublicKey) || !isKey(identity.encryptionPublicKey)) {
    throw 'invalid encoding'
  }
}

function createIdentity(host, command) {
  const identity =
    typeof command.seed === 'string' ? identityFrom(`seed:${command.seed}`) : identityFrom(randomKey())
  if (!host.identity) {
    Object.assign(host, {
      identity,
      generation: host.generation + 1,
      revision: host.revision + 1,
      origins: [...command.origins],
      relayMode: 'configured',
      settings: defaultSettings(),
      receptionReady: true,
      migrationVerified: true,
      migrationDigest: keyOf(`digest:${JSON.stringify(command.origins)}`),
    })
  } else {
    host.identity = identity
    host.generation += 1
    host.revision += 1
    host.notifications = []
    host.diagnostics = []
    host.history = { lastAttemptAt: null, lastSuccessAt: null, outcome: null }
  }
  return publicIdentityOf(host)
}

function migrationBegin(host, command) {
  if (host.identity) {
    if (command.identity?.identityPublicKey !== host.identity.identityPublicKey) {
      throw 'identity changed'
    }
    return receiptOf(host)
  }
  validIdentity(command.identity)
  const data = command.data
  Object.assign(host, {
    identity: copy(command.identity),
    generation: host.generation + 1,
    revision: host.revision + 1,
    contacts: copy(data.contacts),
    conversations: copy(data.conversations),
    messages: copy(data.messages),
    origins: copy(data.origins),
    relayMode: data.relayMode,
    relayState: copy(data.relayState),
    settings: defaultSettings(),
    receptionReady: false,
    migrationVerified: true,
    migrationDigest: keyOf(`digest:${JSON.stringify(data)}`),
  })
  return receiptOf(host)
}

function migrationFinish(host, { receipt }) {
  if (!host.identity || receipt?.identity !== host.identity.identityPublicKey) {
    throw 'secrets unavailable'
  }
  if (receipt.generation !== host.generation) throw 'identity changed'
  if (!host.migrationVerified || receipt.digest !== host.migrationDigest) {
    throw 'persistent storage failed'
  }
  host.receptionReady = true
  return null
}

function putContact(host, { contact }) {
  const valid =
    contact &&
    isKey(contact.identityPublicKey) &&
    isKey(contact.encryptionPublicKey) &&
    typeof contact.id === 'string' &&
    contact.id !== '' &&
    Number.isFinite(contact.addedAt) &&
    contact.addedAt >= 0
  if (!valid) throw 'invalid encoding'
  const stored = copy(contact)
  const index = host.contacts.findIndex((c) => c.identityPublicKey === contact.identityPublicKey)
  if (index >= 0) host.contacts[index] = stored
  else host.contacts.push(stored)
  return changed(host)
}

function markRead(host, { peer }) {
  const conversation = host.conversations.find((c) => c.peerPublicKey === peer)
  if (host.visiblePeer === peer && conversation && conversation.unread !== 0) {
    conversation.unread = 0
    return changed(host)
  }
  return copy(snapshotOf(host))
}

const BRANCHES = {
  createIdentity,
  resetIdentity(host) {
    if (host.identity) clearStore(host)
    host.visiblePeer = null
    return null
  },
  sign: (host, { data }) => keyOf(`signature:${host.identity.identityPublicKey}:${data}`, 64),
  migrationStatus: (host) => (host.identity ? receiptOf(host) : null),
  migrationBegin,
  migrationFinish,
  snapshot: (host) => copy(snapshotOf(host)),
  receptionHistory: (host) => copy(host.history),
  diagnostics: (host) => copy(host.diagnostics),
  takeNotification(host) {
    // The host keeps one click: a newer one replaces an older one not yet taken.
    const newest = host.notifications.at(-1) ?? null
    host.notifications = []
    return newest
  },
  publicIdentity: (host) => publicIdentityOf(host),
  putContact,
  removeContact(host, { identity }) {
    host.contacts = host.contacts.filter((c) => c.identityPublicKey !== identity)
    return changed(host)
  },
  markRead,
  deleteConversation(host, { peer }) {
    host.conversations = host.conversations.filter((c) => c.peerPublicKey !== peer)
    delete host.messages[peer]
    return changed(host)
  },
  configureRelays(host, { origins, mode }) {
    if (!origins.every(parsesAsEndpoint)) throw 'invalid relay address'
    host.origins = [...origins]
    host.relayMode = mode
    return changed(host)
  },
  updateSettings(host, { settings }) {
    host.settings = copy(settings)
    return changed(host)
  },
}

/** The command as the argument reader gave it. */
export function repository(host, { command, expectedGeneration }) {
  const { operation } = command
  gate(host, operation, expectedGeneration ?? undefined)
  if (NEEDS_READY.has(operation)) readyCheck(host)
  return BRANCHES[operation](host, command)
}
