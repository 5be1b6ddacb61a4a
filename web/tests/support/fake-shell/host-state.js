// The in-memory state of the fake host: what the native store, the keychain and the
// host's own slots hold. Tests read and change it directly.
import { defaultSettings, emptyRelayState, identityFrom } from './values.js'

/** What the native store holds without an identity (the counters aside). */
function emptyStore() {
  return {
    identity: null,
    receptionReady: false,
    migrationVerified: false,
    migrationDigest: null,
    contacts: [],
    conversations: [],
    messages: {},
    origins: [],
    relayMode: 'configured',
    relayState: emptyRelayState(),
    settings: defaultSettings(),
    history: { lastAttemptAt: null, lastSuccessAt: null, outcome: null },
    diagnostics: [],
    // Clicked notifications not yet taken, oldest first; only the newest is answered.
    notifications: [],
  }
}

export function createHostState(preset = {}) {
  return {
    // The stored session: identity record (with its secret keys, as the keychain holds
    // them) and generation; no identity means no session.
    ...emptyStore(),
    generation: 0,
    revision: 0,
    // The host's slots.
    visiblePeer: null,
    windowInView: true,
    loopState: 'idle',
    runLockHeld: false,
    permission: 'not-requested',
    permissionUnavailable: false,
    permissionActions: [],
    trayAvailable: true,
    wakes: 0,
    // "recorded": stored and `recorded` true; "unrecorded": `recorded` false, not stored;
    // "absent": stored, the receipt has no `recorded` member.
    sendOutcome: 'recorded',
    sendTimestamp: null,
    // The shell's modules.
    version: '0.3.0',
    openedUrls: [],
    restarts: 0,
    update: null,
    updateHandles: [],
    installed: [],
    ...preset,
    // `file` is the store file on disk, `content` what the shell holds in memory.
    keyValue: {
      file: {},
      content: {},
      loadFailure: null,
      loaded: false,
      loads: 0,
      deletes: [],
      saves: [],
      ...preset.keyValue,
    },
  }
}

/** The shell forgets what it held in memory, as when the program starts again. */
export function restartShell(host) {
  host.keyValue.loaded = false
  host.keyValue.content = {}
  host.visiblePeer = null
}

/** A finished identity with the given generation, as after onboarding. */
export function readyIdentity(host, label = 'me', generation = 1) {
  host.identity = identityFrom(label)
  host.generation = generation
  host.receptionReady = true
  host.migrationVerified = true
  host.migrationDigest = `digest-${label}`
  return host.identity
}

export function session(host) {
  return host.identity ? { identity: host.identity.identityPublicKey, generation: host.generation } : null
}

export function snapshotOf(host) {
  return {
    contacts: host.contacts,
    conversations: host.conversations,
    messages: host.messages,
    origins: host.origins,
    relayMode: host.relayMode,
    relayState: host.relayState,
    settings: host.settings,
    revision: host.revision,
  }
}

export function publicIdentityOf(host) {
  return {
    identityPublicKey: host.identity.identityPublicKey,
    encryptionPublicKey: host.identity.encryptionPublicKey,
    generation: host.generation,
  }
}

export function receiptOf(host) {
  return {
    identity: host.identity.identityPublicKey,
    generation: host.generation,
    digest: host.migrationDigest,
    ready: host.receptionReady,
  }
}

/** Everything but the generation and the revision goes; the generation rises. */
export function clearStore(host) {
  Object.assign(host, emptyStore(), {
    generation: host.generation + 1,
    revision: host.revision + 1,
    visiblePeer: null,
  })
}
