// The legacy values in local storage and the journal that makes their hand-over to the
// native store safe to interrupt and resume.
export const JOURNAL_KEY = 'vesk_native_migration_v1'
export const SECRET_KEY = 'vesk_keys'
/** Always handled in this order. */
export const LEGACY_KEYS = [
  'vesk_contacts',
  'vesk_conversations',
  'vesk_messages',
  'vesk_origins',
  'vesk_relay_mode',
  'vesk_relay_contacts',
]

export const INVALID_RELAY_MODE = 'Mode de relais historique invalide'

/** SHA-256 of the UTF-8 bytes, as 64 lower-case hexadecimal digits. */
export async function textDigestHex(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
}

/** One reading of the six legacy keys: key → text, absent keys left out. */
export function readLegacyTexts(storage) {
  const texts = {}
  for (const key of LEGACY_KEYS) {
    const value = storage.getItem(key)
    if (value !== null) texts[key] = value
  }
  return texts
}

/** The `LegacyData` of exactly these texts; the native side validates the rest. */
export function readLegacyData(texts) {
  const parsed = (key, absent) => (key in texts ? JSON.parse(texts[key]) : absent)
  const contacts = parsed('vesk_contacts', [])
  const conversations = parsed('vesk_conversations', [])
  const messages = parsed('vesk_messages', {})
  const origins = parsed('vesk_origins', [])
  const relayMode = texts.vesk_relay_mode ?? 'configured'
  if (relayMode !== 'configured' && relayMode !== 'automatic') throw new Error(INVALID_RELAY_MODE)
  const relayState = parsed('vesk_relay_contacts', { contacts: [] })
  return { contacts, conversations, messages, origins, relayMode, relayState }
}

/** Stores `migrationJournal`: the legacy identity and the digest of every present value. */
export async function writeMigrationJournal(storage, identityText, texts) {
  const identity = JSON.parse(identityText).identityPublicKey
  const hashes = { [SECRET_KEY]: await textDigestHex(identityText) }
  for (const key of LEGACY_KEYS) {
    if (key in texts) hashes[key] = await textDigestHex(texts[key])
  }
  storage.setItem(JOURNAL_KEY, JSON.stringify({ identity, hashes }))
}
