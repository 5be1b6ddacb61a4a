// Small helpers of the fake host: deterministic keys, base64url, copies, texts.

export function toBase64Url(bytes) {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** True for canonical base64url of exactly `length` bytes. */
export function isKey(text, length = 32) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) return false
  try {
    const padded = text.replace(/-/g, '+').replace(/_/g, '/')
    const binary = atob(padded + '='.repeat((4 - (padded.length % 4)) % 4))
    return binary.length === length && toBase64Url(Uint8Array.from(binary, (c) => c.charCodeAt(0))) === text
  } catch {
    return false
  }
}

/** `count` bytes that depend only on the text (FNV-1a seeded xorshift); not cryptographic. */
export function bytesOf(text, count) {
  let state = 0x811c9dc5
  for (const unit of new TextEncoder().encode(text)) state = Math.imul(state ^ unit, 0x01000193) >>> 0
  const bytes = new Uint8Array(count)
  for (let i = 0; i < count; i += 1) {
    state ^= state << 13
    state >>>= 0
    state ^= state >>> 17
    state ^= state << 5
    state >>>= 0
    bytes[i] = state & 0xff
  }
  return bytes
}

export const keyOf = (text, length = 32) => toBase64Url(bytesOf(text, length))

export function randomKey(length = 32) {
  return toBase64Url(crypto.getRandomValues(new Uint8Array(length)))
}

/** An identity record whose keys follow from the text; the same text gives the same keys. */
export function identityFrom(text) {
  return {
    encryptionPublicKey: keyOf(`encryption:${text}`),
    encryptionSecretKey: keyOf(`encryption-secret:${text}`),
    identityPublicKey: keyOf(`identity:${text}`),
    identitySecretKey: keyOf(`identity-secret:${text}`, 64),
  }
}

// Taken when the fake loads, before a test can count the page's parses.
const parse = JSON.parse
export const copy = (value) => (value === undefined ? null : parse(JSON.stringify(value)))

export const utf8Length = (text) => new TextEncoder().encode(text).length

/** The relay-address reader of the native side: "host:port", split at the last colon. */
export function parsesAsEndpoint(text) {
  if (typeof text !== 'string' || utf8Length(text) > 260) return false
  const colon = text.lastIndexOf(':')
  if (colon < 0) return false
  const host = text.slice(0, colon)
  const port = text.slice(colon + 1)
  if (!/^[A-Za-z0-9.-]+$/.test(host) || !/^[0-9]{1,5}$/.test(port)) return false
  return Number(port) >= 1 && Number(port) <= 65535
}

export const defaultSettings = () => ({
  backgroundEnabled: true,
  notificationsEnabled: true,
  notificationContent: 'contact',
})

export const emptyRelayState = () => ({ contacts: [], lastDiscovery: null, lastSource: null })

export const LATEST_TIMESTAMP = 8_640_000_000_000_000

/** A `SyncResult` of one completed pass with every counter 0, then `overrides`. */
export function syncResult(requestId, overrides = {}) {
  const now = Date.now()
  return {
    requestId,
    reason: 'completed',
    passesCompleted: 1,
    distinctRelaysResponded: 0,
    messagesAdded: 0,
    duplicates: 0,
    rejectedEnvelopes: 0,
    acknowledgementsSucceeded: 0,
    acknowledgementsFailed: 0,
    acknowledgementsDeferred: 0,
    startedAt: now,
    finishedAt: now,
    ...overrides,
  }
}
