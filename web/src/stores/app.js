// The application store: start-up, identity changes, relays, reception settings and
// connection status. It composes the contacts and messages stores, which know nothing
// of it: every snapshot of native data enters through `applySnapshot`, which writes
// them, every change to a contact or a conversation is sent from here as a repository
// command, and every answer that arrives after an identity change began is dropped.
//
// Snapshots arrive as the host's JSON text. The text of the last one applied is kept
// while the stores show exactly what it holds, so that an answer that changes nothing
// (a refresh with nothing new, a "markRead" with nothing to mark) is recognised by its
// text and neither parsed nor applied again. An answer whose text differs from that one
// only in its tail (the relay state that every reception run rewrites, the revision,
// the relay list, the settings; see snapshotTail.js) has only its tail parsed and
// applied: the contacts, conversations and messages stay as they are, neither parsed
// nor rendered again. Refreshes run one at a time, with at most one more waiting, which
// serves every request made while the first was under way.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { nativeBridge } from '../native/bridge.js'
import { shellPresent } from '../shell/adapter.js'
import { runLegacyMigration } from '../migration/legacyMigration.js'
import { legacySecrets } from '../migration/legacySecrets.js'
import { fetchOriginsManifest, normalizeOrigins } from '../relays/origins.js'
import { oneAtATime } from '../native/oneAtATime.js'
import { useContactsStore } from './contacts.js'
import { useMessagesStore } from './messages.js'
import { changedTail, tailStart } from './snapshotTail.js'

export const STARTUP_FAILED = 'Impossible de charger vos données. Réessayez.'
export const IDENTITY_CHANGE_FAILED =
  'Impossible de terminer le changement d’identité. Réessayez pour vérifier les données natives.'
export const IDENTITY_BUSY = 'Une opération sur votre identité est déjà en cours.'
export const IDENTITY_UNAVAILABLE = 'Identité indisponible'
export const CHANGE_NOT_SAVED = 'Impossible d’enregistrer cette modification. Réessayez.'
export const ORIGINS_FAILED_PREFIX = 'Impossible de récupérer les origines : '
export const RELAYS_CLEARED =
  'Relais effacés. Récupérez les relais ou configurez-les manuellement.'

/**
 * Who reported the failure that `persistenceError` shows: the repository commands of
 * this store, the saves of the home screen's dialogs, the conversation on screen marking
 * itself read, and the frame (the conversation a notification names, the conversation
 * reported on screen, the refresh on coming back to the foreground).
 */
export const PERSISTENCE_SOURCES = Object.freeze({
  command: 'command',
  homeDialog: 'home-dialog',
  chat: 'chat',
  frame: 'frame',
})

const LEGACY_RELAY_KEYS = ['vesk_origins', 'vesk_relay_contacts', 'vesk_relay_mode']

function storedRelayMode() {
  try {
    return window.localStorage.getItem('vesk_relay_mode') === 'automatic' ? 'automatic' : 'configured'
  } catch {
    return 'configured'
  }
}

function removeLegacyRelayKeys() {
  for (const key of LEGACY_RELAY_KEYS) {
    try {
      window.localStorage.removeItem(key)
    } catch {
      // Storage unavailable: nothing to remove.
    }
  }
}

const defaultSettings = () => ({
  backgroundEnabled: true,
  notificationsEnabled: true,
  notificationContent: 'contact',
})

export const useAppStore = defineStore('app', () => {
  const native = shellPresent()
  const nativeReady = ref(false)
  const receptionSettings = ref(defaultSettings())
  const isOnboarded = ref(false)
  const isLoading = ref(true)
  const initializationError = ref('')
  // The last failure to save or read saved data, and who reported it; the latest
  // report, an empty one included, replaces it.
  const persistenceFailure = ref({ source: '', text: '' })
  const persistenceError = computed(() => persistenceFailure.value.text)
  const persistenceErrorSource = computed(() => persistenceFailure.value.source)
  const sessionRevision = ref(0)
  const identityTransition = ref(false)
  const identityVersion = ref(0)
  const keys = ref(null)
  const origins = ref([])
  const relaySelectionMode = ref(storedRelayMode())
  const originsError = ref('')
  const originsLoading = ref(false)
  const connectionStatus = ref('offline')

  const publicKey = computed(() => keys.value?.encryptionPublicKey ?? '')
  const identityPublicKey = computed(() => keys.value?.identityPublicKey ?? '')

  /** Shows `text` as the persistence failure, reported by `source`; an empty text clears it. */
  function setPersistenceError(source, text) {
    persistenceFailure.value = { source: text ? source : '', text }
  }

  let lastAppliedRevision = -1
  // The text of the snapshot last applied, the messages it left in the messages store
  // and where its tail begins (-1 when that cannot be told); all are forgotten whenever
  // anything else changes what the stores hold.
  let appliedText = null
  let appliedMessages = null
  let appliedTailStart = -1
  let initialized = false
  let startup = null
  let originsEpoch = 0

  const contactsStore = () => useContactsStore()
  const messagesStore = () => useMessagesStore()

  function forgetAppliedText() {
    appliedText = null
    appliedMessages = null
    appliedTailStart = -1
  }

  /** The members of a snapshot's tail; the caller has checked its revision. */
  function applyTail(tail) {
    lastAppliedRevision = tail.revision
    origins.value = tail.origins
    relaySelectionMode.value = tail.relayMode
    receptionSettings.value = { ...tail.settings }
  }

  /** True when it was applied; a snapshot older than the last applied one is not. */
  function applySnapshot(snapshot) {
    if (snapshot.revision < lastAppliedRevision) return false
    forgetAppliedText()
    contactsStore().contacts = snapshot.contacts
    messagesStore().projectNative(snapshot.messages, snapshot.conversations)
    applyTail(snapshot)
    return true
  }

  /**
   * A snapshot answer as the host's text. The same text as the one last applied, with
   * nothing else changed since, would be applied again to the same effect: it is not
   * even parsed; one that differs only in its tail has only the tail parsed and applied.
   * Anything else is parsed and applied whole.
   */
  function applyAnswer(text) {
    const messages = messagesStore()
    if (appliedText !== null && messages.messages === appliedMessages) {
      if (text === appliedText) return
      const tail = changedTail(text, appliedText, appliedTailStart)
      if (tail) {
        if (tail.revision < lastAppliedRevision) return
        applyTail(tail)
        appliedText = text
        return
      }
    }
    const snapshot = JSON.parse(text)
    if (!applySnapshot(snapshot)) return
    appliedText = text
    appliedMessages = messages.messages
    appliedTailStart = tailStart(text, snapshot)
  }

  const refreshOnce = oneAtATime(async () => {
    const revision = sessionRevision.value
    const text = await nativeBridge.snapshot()
    if (sessionRevision.value === revision) applyAnswer(text)
  })

  /** Fetches and applies the snapshot; joins the refresh waiting to start, if any. */
  function refreshNative() {
    return refreshOnce()
  }

  async function mutateNative(command) {
    if (!nativeReady.value || identityTransition.value) throw new Error(IDENTITY_UNAVAILABLE)
    const revision = sessionRevision.value
    setPersistenceError(PERSISTENCE_SOURCES.command, '')
    let text
    try {
      text = await nativeBridge.mutate(command)
    } catch (error) {
      setPersistenceError(PERSISTENCE_SOURCES.command, CHANGE_NOT_SAVED)
      throw error
    }
    if (sessionRevision.value === revision) applyAnswer(text)
  }

  async function startUp() {
    const receipt = await runLegacyMigration(nativeBridge, window.localStorage, legacySecrets)
    if (receipt) {
      const identity = await nativeBridge.publicIdentity()
      if (identity.identityPublicKey !== keys.value?.identityPublicKey) {
        messagesStore().clearTransient()
        forgetAppliedText()
      }
      keys.value = identity
      await refreshNative()
      nativeReady.value = true
      isOnboarded.value = true
    } else {
      keys.value = null
      nativeReady.value = false
      isOnboarded.value = false
      contactsStore().clearAll()
      messagesStore().clearAll()
      forgetAppliedText()
      await discoverInitialOrigins()
    }
  }

  /** Start-up, once; joins a start-up in flight; never fails to its caller. */
  function init() {
    if (initialized) return Promise.resolve()
    if (startup) return startup
    startup = (async () => {
      isLoading.value = true
      initializationError.value = ''
      try {
        await startUp()
        initialized = true
      } catch {
        initializationError.value = STARTUP_FAILED
      } finally {
        isLoading.value = false
        startup = null
      }
    })()
    return startup
  }

  /**
   * One identity change at a time: raises the session revision before `work` runs, and
   * on failure leaves the native side not ready until `init` succeeds again.
   */
  async function identityChange(work) {
    if (identityTransition.value) throw new Error(IDENTITY_BUSY)
    identityTransition.value = true
    sessionRevision.value += 1
    try {
      await work()
    } catch (error) {
      initialized = false
      nativeReady.value = false
      initializationError.value = IDENTITY_CHANGE_FAILED
      throw error
    } finally {
      identityTransition.value = false
    }
  }

  /** Creation and restoration alike: the native side derives the identity from the text. */
  const changeIdentity = (phrase) =>
    identityChange(async () => {
      keys.value = await nativeBridge.createIdentity([...origins.value], phrase)
      messagesStore().clearTransient()
      lastAppliedRevision = -1
      forgetAppliedText()
      await refreshNative()
      nativeReady.value = true
      isOnboarded.value = true
      identityVersion.value += 1
    })

  const createKeysWithSeed = (phrase) => changeIdentity(phrase)
  const importKeys = (phrase) => changeIdentity(phrase)

  async function setOrigins(list) {
    const normalized = normalizeOrigins(list, true)
    originsEpoch += 1
    if (nativeReady.value) {
      await mutateNative({
        operation: 'configureRelays',
        origins: normalized,
        mode: relaySelectionMode.value,
      })
    } else {
      origins.value = normalized
      forgetAppliedText()
    }
    originsError.value = ''
  }

  async function setRelaySelectionMode(mode) {
    if (nativeReady.value) {
      await mutateNative({ operation: 'configureRelays', origins: [...origins.value], mode })
    } else {
      relaySelectionMode.value = mode
      forgetAppliedText()
    }
  }

  /** Never fails to its caller. */
  async function discoverInitialOrigins() {
    if (originsLoading.value) return
    const epoch = originsEpoch
    originsLoading.value = true
    originsError.value = ''
    try {
      const manifest = await fetchOriginsManifest()
      if (originsEpoch === epoch) await setOrigins(manifest.origins)
    } catch (error) {
      if (originsEpoch === epoch) {
        const detail = error instanceof Error ? error.message : 'erreur réseau'
        originsError.value = ORIGINS_FAILED_PREFIX + detail
      }
    } finally {
      originsLoading.value = false
    }
  }

  function setConnectionStatus(status) {
    connectionStatus.value = status
  }

  /** Adding a known key updates that contact and keeps its id, name and date. */
  async function addContact(identityPublicKey, encryptionPublicKey, name) {
    const contact = contactsStore().addedRecord(identityPublicKey, encryptionPublicKey, name)
    await mutateNative({ operation: 'putContact', contact })
  }

  /** An empty name removes the name; an unknown id sends nothing. */
  async function updateContact(id, name) {
    const contact = contactsStore().renamedRecord(id, name)
    if (!contact) return
    await mutateNative({ operation: 'putContact', contact })
  }

  async function removeContact(id) {
    const existing = contactsStore().byId(id)
    if (!existing) return
    await mutateNative({ operation: 'removeContact', identity: existing.identityPublicKey })
  }

  const markRead = (peer) => mutateNative({ operation: 'markRead', peer })
  const deleteConversation = (peer) => mutateNative({ operation: 'deleteConversation', peer })

  const clearAllData = () =>
    identityChange(async () => {
      originsEpoch += 1
      await nativeBridge.resetIdentity()
      nativeReady.value = false
      lastAppliedRevision = -1
      contactsStore().clearAll()
      messagesStore().clearAll()
      forgetAppliedText()
      removeLegacyRelayKeys()
      relaySelectionMode.value = 'configured'
      keys.value = null
      isOnboarded.value = false
      origins.value = []
      connectionStatus.value = 'offline'
      originsError.value = RELAYS_CLEARED
      identityVersion.value += 1
    })

  return {
    native,
    nativeReady,
    receptionSettings,
    isOnboarded,
    isLoading,
    initializationError,
    persistenceError,
    persistenceErrorSource,
    setPersistenceError,
    sessionRevision,
    identityTransition,
    identityVersion,
    keys,
    publicKey,
    identityPublicKey,
    origins,
    relaySelectionMode,
    originsError,
    originsLoading,
    connectionStatus,
    init,
    refreshNative,
    mutateNative,
    applySnapshot,
    createKeysWithSeed,
    importKeys,
    setOrigins,
    setRelaySelectionMode,
    discoverInitialOrigins,
    setConnectionStatus,
    addContact,
    updateContact,
    removeContact,
    markRead,
    deleteConversation,
    clearAllData,
  }
})
