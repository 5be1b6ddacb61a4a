// The signed compatibility policy: the envelope {payload, signature}, both base64url
// without padding, the payload a JSON policy signed by Ed25519 under the built-in key
// over "vesk-client-compatibility-v1", a line feed, then the payload text.
//
// `verifyPolicyDocument` answers the accepted policy or null; it never says why a
// document was refused: every failure means that there is no valid policy.
import { COMPATIBILITY_PUBLIC_KEY } from '../config.js'
import { uint8ArrayFromBase64Url, uint8ArrayToBase64Url, verify } from '../crypto/crypto.js'
import { compareVersions, isVersion } from './versions.js'

export const POLICY_STORAGE_KEY = 'vesk.signed-compatibility-policy'
export const POLICY_SIGNING_TAG = 'vesk-client-compatibility-v1'
export const POLICY_SIZE_LIMIT = 16_384
export const MAX_CLOCK_AHEAD_MS = 300_000
export const MAX_LIFETIME_MS = 7_776_000_000
export const CHANNELS = ['desktop', 'android', 'ios']

const PAYLOAD = /^[A-Za-z0-9_-]+$/
const SIGNATURE = /^[A-Za-z0-9_-]{86}$/
const PUBLIC_KEY = /^[A-Za-z0-9_-]{43}$/

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)
const isTimestamp = (value) => Number.isSafeInteger(value) && value > 0

/** The canonical base64url decoding of `text`, or null. */
function canonicalBytes(text) {
  let bytes
  try {
    bytes = uint8ArrayFromBase64Url(text)
  } catch {
    return null
  }
  return uint8ArrayToBase64Url(bytes) === text ? bytes : null
}

/** The 32 bytes of a base64url Ed25519 public key, or null. */
export function decodePublicKey(text) {
  if (typeof text !== 'string' || !PUBLIC_KEY.test(text)) return null
  const bytes = canonicalBytes(text)
  return bytes?.length === 32 ? bytes : null
}

function validRetirement(retirement, entry, issuedAt) {
  return (
    isObject(retirement) &&
    isVersion(retirement.minimumVersion) &&
    compareVersions(retirement.minimumVersion, entry.minimumSupported) > 0 &&
    compareVersions(retirement.minimumVersion, entry.latestVersion) <= 0 &&
    Number.isSafeInteger(retirement.at) &&
    retirement.at > issuedAt
  )
}

function channelEntry(entry, issuedAt) {
  if (!isObject(entry) || !isVersion(entry.latestVersion) || !isVersion(entry.minimumSupported)) {
    return null
  }
  if (compareVersions(entry.latestVersion, entry.minimumSupported) < 0) return null
  const accepted = { latestVersion: entry.latestVersion, minimumSupported: entry.minimumSupported }
  if (entry.retirement !== undefined) {
    if (!validRetirement(entry.retirement, entry, issuedAt)) return null
    const { minimumVersion, at } = entry.retirement
    accepted.retirement = { minimumVersion, at }
  }
  return accepted
}

/** The policy of a parsed payload when it satisfies every rule at `now`, else null. */
export function acceptPolicy(value, now) {
  if (!isObject(value) || value.schemaVersion !== 1) return null
  const { issuedAt, expiresAt, channels } = value
  if (!isTimestamp(issuedAt) || issuedAt > now + MAX_CLOCK_AHEAD_MS) return null
  if (!Number.isSafeInteger(expiresAt) || expiresAt <= issuedAt) return null
  if (expiresAt - issuedAt > MAX_LIFETIME_MS) return null
  if (!isObject(channels)) return null
  const accepted = {}
  for (const [name, entry] of Object.entries(channels)) {
    if (!CHANNELS.includes(name)) return null
    const channel = channelEntry(entry, issuedAt)
    if (!channel) return null
    accepted[name] = channel
  }
  return { issuedAt, expiresAt, channels: accepted }
}

function parseJson(text) {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function strictUtf8(bytes) {
  try {
    // A byte-order mark stays part of the text, as it was signed.
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes)
  } catch {
    return null
  }
}

/**
 * Verifies a document text at `now` under `publicKey` (base64url, the build setting by
 * default). Answers `{issuedAt, expiresAt, channels, raw}` or null.
 */
export function verifyPolicyDocument(text, now, publicKey = COMPATIBILITY_PUBLIC_KEY) {
  if (typeof text !== 'string' || text.length > POLICY_SIZE_LIMIT) return null
  const key = decodePublicKey(publicKey)
  const envelope = parseJson(text)
  if (!key || !isObject(envelope)) return null
  const { payload, signature } = envelope
  if (typeof payload !== 'string' || !PAYLOAD.test(payload)) return null
  if (typeof signature !== 'string' || !SIGNATURE.test(signature)) return null
  const payloadBytes = canonicalBytes(payload)
  const signatureBytes = canonicalBytes(signature)
  if (!payloadBytes || !signatureBytes) return null
  const payloadText = strictUtf8(payloadBytes)
  if (payloadText === null) return null
  const message = new TextEncoder().encode(`${POLICY_SIGNING_TAG}\n${payloadText}`)
  if (!verify(message, signatureBytes, key)) return null
  const policy = acceptPolicy(parseJson(payloadText), now)
  return policy && { ...policy, raw: text }
}
