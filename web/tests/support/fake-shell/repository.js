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

const MEMBERS = {
  createIdentity: ['origins'],
  sign: ['data'],
  migrationBegin: ['identity', 'data'],
  migrationFinish: ['receipt'],
  putContact: ['contact'],
  removeContact: ['identity'],
  markRead: ['peer'],
  deleteConversation: ['peer'],
  configureRelays: ['origins', 'mode'],
  updateSettings: ['settings'],
}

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

/** True when the command reads as one of those operations (a misread one never ran). */
export function announcingOperation(command) {
  try {
    return ANNOUNCING.has(readCommand(command))
  } catch {
    return false
  }
}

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

const commandError = (message) =>
  `invalid args \`command\` for command \`native_repository\`: ${message}`

/** The operation name, or throws the shell's argument-error text. */
export function readCommand(command) {
  if (command === null || typeof command !== 'object' || Array.isArray(command)) {
    throw commandError(
      `invalid type: ${JSON.stringify(command)}, expected internally tagged enum RepositoryCommand`,
    )
  }
  const operation = command.operation
  if (operation === undefined) throw commandError('missing field `operation`')
  if (typeof operation !== 'string') {
    throw commandError(`invalid type: ${JSON.stringify(operation)}, expected variant identifier`)
  }
  if (!OPERATIONS.includes(operation)) {
    const names = OPERATIONS.map((name) => `\`${name}\``).join(', ')
    throw commandError(`unknown variant \`${operation}\`, expected one of ${names}`)
  }
  for (const member of MEMBERS[operation] ?? []) {
    if (!(member in command)) throw commandError(`missing field \`${member}\``)
  }
  return operation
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
  takeNotification: (host) => host.notifications.shift() ?? null,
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
    if (!Array.isArray(origins) || !origins.every(parsesAsEndpoint)) throw 'invalid relay address'
    if (mode !== 'configured' && mode !== 'automatic') throw 'invalid encoding'
    host.origins = [...origins]
    host.relayMode = mode
    return changed(host)
  },
  updateSettings(host, { settings }) {
    host.settings = copy(settings)
    return changed(host)
  },
}

export function repository(host, { command, expectedGeneration }) {
  const operation = readCommand(command)
  gate(host, operation, expectedGeneration ?? undefined)
  if (NEEDS_READY.has(operation)) readyCheck(host)
  return BRANCHES[operation](host, command)
}
