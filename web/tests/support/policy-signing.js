// Signed compatibility policies for the tests: a key pair made here, documents signed as
// the maker signs them (Ed25519 over the tag, a line feed, then the payload), and a policy
// that passes every rule, to be spoiled one member at a time.
import nacl from 'tweetnacl'

export const POLICY_TAG = 'vesk-client-compatibility-v1'
export const DAY_MS = 86_400_000

/** base64url without padding, by Node's own codec (not the one under test). */
export const base64Url = (bytes) => Buffer.from(bytes).toString('base64url')

export function makePolicyKey(secretKey) {
  const pair = secretKey ? nacl.sign.keyPair.fromSecretKey(secretKey) : nacl.sign.keyPair()
  return { ...pair, publicKeyText: base64Url(pair.publicKey) }
}

/** The key the unit tests build into the interface (see the mocks of config.js). */
export const testPolicyKey = makePolicyKey()

export function samplePolicy(issuedAt, channels = {}) {
  return {
    schemaVersion: 1,
    issuedAt,
    expiresAt: issuedAt + 30 * DAY_MS,
    channels: {
      desktop: { latestVersion: '0.3.0', minimumSupported: '0.2.0' },
      ...channels,
    },
  }
}

const encoder = new TextEncoder()
const concat = (a, b) => {
  const joined = new Uint8Array(a.length + b.length)
  joined.set(a)
  joined.set(b, a.length)
  return joined
}

/**
 * The envelope {payload, signature} of a policy. `policy` may be an object (written as
 * JSON), a text, or raw payload bytes; `tag` replaces the signed prefix.
 */
export function signPolicy(policy, { key = testPolicyKey, tag = `${POLICY_TAG}\n` } = {}) {
  const payloadBytes =
    policy instanceof Uint8Array
      ? policy
      : encoder.encode(typeof policy === 'string' ? policy : JSON.stringify(policy))
  const signature = nacl.sign.detached(concat(encoder.encode(tag), payloadBytes), key.secretKey)
  return { payload: base64Url(payloadBytes), signature: base64Url(signature) }
}

/** The document text as served. */
export function policyDocument(policy, options) {
  return JSON.stringify(signPolicy(policy, options))
}
