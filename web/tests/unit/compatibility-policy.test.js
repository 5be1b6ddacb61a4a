import { describe, expect, it } from 'vitest'
import {
  acceptPolicy,
  decodePublicKey,
  verifyPolicyDocument,
} from '../../src/compatibility/policy.js'
import { compareVersions, isVersion } from '../../src/compatibility/versions.js'
import {
  DAY_MS,
  makePolicyKey,
  policyDocument,
  samplePolicy,
  signPolicy,
  testPolicyKey,
} from '../support/policy-signing.js'

const NOW = Date.UTC(2026, 0, 15, 12)
const KEY = testPolicyKey.publicKeyText
const verifyText = (text, now = NOW) => verifyPolicyDocument(text, now, KEY)
const verifyEnvelope = (envelope) => verifyText(JSON.stringify(envelope))

/** A signed policy (with a note of its own) whose envelope passes `test`. */
function signedEnvelope(test) {
  for (let length = 0; length < 256; length += 1) {
    const envelope = signPolicy({ ...samplePolicy(NOW), note: `${'x'.repeat(length)}~?>` })
    if (test(envelope)) return envelope
  }
  throw new Error('no such envelope')
}

/** Replaces the last character by another that decodes to the same bytes. */
function sameBytesOtherText(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
  const last = alphabet.indexOf(text.at(-1))
  // 86 characters carry 4 unused bits; a 2-byte tail carries 2.
  const unused = text.length % 4 === 2 ? 4 : 2
  return text.slice(0, -1) + alphabet[last ^ ((1 << unused) - 1)]
}

describe('the signed envelope', () => {
  it('a document signed under the built-in key gives its policy and raw text', () => {
    const text = policyDocument(samplePolicy(NOW))
    expect(verifyText(text)).toEqual({
      issuedAt: NOW,
      expiresAt: NOW + 30 * DAY_MS,
      channels: { desktop: { latestVersion: '0.3.0', minimumSupported: '0.2.0' } },
      raw: text,
    })
  })

  it('the spoiled envelopes below come from documents that pass', () => {
    expect(verifyEnvelope(signed)).not.toBeNull()
    expect(verifyEnvelope(sample)).not.toBeNull()
  })

  it('other members of the envelope, the policy and its entries are ignored', () => {
    const policy = samplePolicy(NOW)
    policy.note = 'x'
    policy.channels.desktop.extra = true
    const text = JSON.stringify({ ...signPolicy(policy), comment: 'hello' })
    expect(verifyText(text)?.channels.desktop).toEqual({
      latestVersion: '0.3.0',
      minimumSupported: '0.2.0',
    })
  })

  const urlOnly = /[-_]/
  const signed = signedEnvelope((e) => urlOnly.test(e.payload) && urlOnly.test(e.signature))
  // Its last character carries 4 unused bits.
  const sample = signedEnvelope((e) => e.payload.length % 4 === 2)
  const otherKey = makePolicyKey()
  it.each([
    ['payload with padding', { ...signed, payload: `${signed.payload}=` }],
    ['payload with two padding characters', { ...sample, payload: `${sample.payload}==` }],
    ['payload in the standard alphabet', { ...signed, payload: signed.payload.replace(/-/g, '+').replace(/_/g, '/') }],
    ['payload not canonical', { ...sample, payload: sameBytesOtherText(sample.payload) }],
    ['payload of one character', { ...sample, payload: 'A' }],
    ['payload empty', { ...sample, payload: '' }],
    ['payload with a space', { ...sample, payload: ` ${sample.payload}` }],
    ['signature with padding', { ...sample, signature: `${sample.signature}==` }],
    ['signature in the standard alphabet', { ...signed, signature: signed.signature.replace(/-/g, '+').replace(/_/g, '/') }],
    ['signature of 85 characters', { ...sample, signature: sample.signature.slice(0, 85) }],
    ['signature of 87 characters', { ...sample, signature: `${sample.signature}A` }],
    ['signature not canonical', { ...sample, signature: sameBytesOtherText(sample.signature) }],
    ['signature by another key', signPolicy(samplePolicy(NOW), { key: otherKey })],
    ['signature without the tag', signPolicy(samplePolicy(NOW), { tag: '' })],
    ['signature without the line feed', signPolicy(samplePolicy(NOW), { tag: 'vesk-client-compatibility-v1' })],
    ['signature under another tag', signPolicy(samplePolicy(NOW), { tag: 'vesk-client-compatibility-v2\n' })],
    ['signature of another payload', { ...sample, payload: signPolicy(samplePolicy(NOW + 1)).payload }],
    ['payload not UTF-8', signPolicy(new Uint8Array([0x7b, 0xff, 0x7d]))],
    ['payload with a byte-order mark', signPolicy(`\ufeff${JSON.stringify(samplePolicy(NOW))}`)],
    ['payload not JSON', signPolicy('{"schemaVersion":1,')],
    ['payload a JSON array', signPolicy([samplePolicy(NOW)])],
    ['payload not a text', { ...sample, payload: 12 }],
    ['signature missing', { payload: sample.payload }],
  ])('refuses a %s', (name, envelope) => {
    expect(verifyEnvelope(envelope)).toBeNull()
  })

  it.each([
    ['not JSON', '{"payload":'],
    ['an array', '[]'],
    ['null', 'null'],
    ['a text', '"payload"'],
  ])('refuses a document that is %s', (name, text) => {
    expect(verifyText(text)).toBeNull()
  })

  it('takes at most 16,384 characters', () => {
    const text = policyDocument(samplePolicy(NOW))
    expect(verifyText(text.padEnd(16_384, ' '))).not.toBeNull()
    expect(verifyText(text.padEnd(16_385, ' '))).toBeNull()
  })

  it('refuses everything under a malformed built-in key', () => {
    const text = policyDocument(samplePolicy(NOW))
    for (const key of ['', KEY.slice(1), `${KEY}A`, `${KEY.slice(0, 42)}=`, sameBytesOtherText(KEY)]) {
      expect(decodePublicKey(key)).toBeNull()
      expect(verifyPolicyDocument(text, NOW, key)).toBeNull()
    }
    expect(decodePublicKey(KEY)).toEqual(testPolicyKey.publicKey)
  })
})

describe('the rules of the policy', () => {
  const withPolicy = (change) => {
    const policy = samplePolicy(NOW)
    change(policy)
    return policy
  }
  const desktop = (entry) => withPolicy((p) => (p.channels.desktop = entry))
  const retired = (retirement) =>
    desktop({ latestVersion: '1.0.0', minimumSupported: '0.2.0', retirement })

  it.each([
    ['the sample', withPolicy(() => {}), true],
    ['schemaVersion 2', withPolicy((p) => (p.schemaVersion = 2)), false],
    ['schemaVersion "1"', withPolicy((p) => (p.schemaVersion = '1')), false],
    ['no schemaVersion', withPolicy((p) => delete p.schemaVersion), false],
    ['issuedAt 0', withPolicy((p) => ((p.issuedAt = 0), (p.expiresAt = DAY_MS))), false],
    ['issuedAt negative', withPolicy((p) => ((p.issuedAt = -5), (p.expiresAt = DAY_MS))), false],
    ['issuedAt not an integer', withPolicy((p) => (p.issuedAt = NOW + 0.5)), false],
    ['issuedAt a text', withPolicy((p) => (p.issuedAt = String(NOW))), false],
    ['issuedAt 5 minutes ahead', withPolicy((p) => ((p.issuedAt = NOW + 300_000), (p.expiresAt = NOW + DAY_MS))), true],
    ['issuedAt more than 5 minutes ahead', withPolicy((p) => ((p.issuedAt = NOW + 300_001), (p.expiresAt = NOW + DAY_MS))), false],
    ['issuedAt 1', withPolicy((p) => ((p.issuedAt = 1), (p.expiresAt = DAY_MS))), true],
    ['expiresAt equal to issuedAt', withPolicy((p) => (p.expiresAt = p.issuedAt)), false],
    ['expiresAt before issuedAt', withPolicy((p) => (p.expiresAt = p.issuedAt - 1)), false],
    ['expiresAt one millisecond later', withPolicy((p) => (p.expiresAt = p.issuedAt + 1)), true],
    ['a life of 90 days', withPolicy((p) => (p.expiresAt = p.issuedAt + 90 * DAY_MS)), true],
    ['a life over 90 days', withPolicy((p) => (p.expiresAt = p.issuedAt + 90 * DAY_MS + 1)), false],
    ['expiresAt beyond the safe integers', withPolicy((p) => (p.expiresAt = 2 ** 53)), false],
    ['expiresAt a text', withPolicy((p) => (p.expiresAt = String(p.expiresAt))), false],
    ['no channels', withPolicy((p) => delete p.channels), false],
    ['channels a list', withPolicy((p) => (p.channels = [p.channels.desktop])), false],
    ['channels null', withPolicy((p) => (p.channels = null)), false],
    ['no channel entry', withPolicy((p) => (p.channels = {})), true],
    ['all three channels', withPolicy((p) => (p.channels.android = p.channels.ios = p.channels.desktop)), true],
    ['a channel "web"', withPolicy((p) => (p.channels.web = p.channels.desktop)), false],
    ['a channel "Desktop"', withPolicy((p) => (p.channels = { Desktop: p.channels.desktop })), false],
    ['an entry that is a text', desktop('0.3.0'), false],
    ['an entry without latestVersion', desktop({ minimumSupported: '0.2.0' }), false],
    ['an entry without minimumSupported', desktop({ latestVersion: '0.3.0' }), false],
    ['latestVersion below minimumSupported', desktop({ latestVersion: '0.2.9', minimumSupported: '0.3.0' }), false],
    ['latestVersion equal to minimumSupported', desktop({ latestVersion: '0.3.0', minimumSupported: '0.3.0' }), true],
    ['a retirement', retired({ minimumVersion: '0.5.0', at: NOW + DAY_MS }), true],
    ['a retirement at latestVersion', retired({ minimumVersion: '1.0.0', at: NOW + DAY_MS }), true],
    ['a retirement above latestVersion', retired({ minimumVersion: '1.0.1', at: NOW + DAY_MS }), false],
    ['a retirement at minimumSupported', retired({ minimumVersion: '0.2.0', at: NOW + DAY_MS }), false],
    ['a retirement at issuedAt', retired({ minimumVersion: '0.5.0', at: NOW }), false],
    ['a retirement one millisecond after issuedAt', retired({ minimumVersion: '0.5.0', at: NOW + 1 }), true],
    ['a retirement after expiresAt', retired({ minimumVersion: '0.5.0', at: NOW + 200 * DAY_MS }), true],
    ['a retirement at a fraction', retired({ minimumVersion: '0.5.0', at: NOW + 0.5 }), false],
    ['a retirement without at', retired({ minimumVersion: '0.5.0' }), false],
    ['a retirement with a bad version', retired({ minimumVersion: '0.5', at: NOW + 1 }), false],
    ['a retirement that is null', retired(null), false],
  ])('%s: accepted %s', (name, policy, accepted) => {
    expect(acceptPolicy(policy, NOW) !== null).toBe(accepted)
    expect(verifyText(policyDocument(policy)) !== null).toBe(accepted)
  })
})

describe('versions', () => {
  it.each([
    ['1.2.3', true],
    ['0.3.0', true],
    ['0.0.0', true],
    ['12345678.99999999.0', true],
    ['123456789.0.0', false],
    ['01.2.3', false],
    ['1.02.3', false],
    ['1.2.00', false],
    ['1.2', false],
    ['1.2.3.4', false],
    ['1.2.3-beta', false],
    ['v1.2.3', false],
    [' 1.2.3', false],
    ['1.2.3\n', false],
    ['', false],
    [123, false],
    [null, false],
  ])('%j is a version: %s', (text, valid) => {
    expect(isVersion(text)).toBe(valid)
    if (typeof text === 'string') {
      const entry = { latestVersion: text, minimumSupported: text }
      expect(acceptPolicy(samplePolicy(NOW, { desktop: entry }), NOW) !== null).toBe(valid)
    }
  })

  it.each([
    ['0.3.0', '0.4.0', -1],
    ['0.4.0', '0.3.9', 1],
    ['1.10.0', '1.9.0', 1],
    ['2.0.0', '1.99.99', 1],
    ['0.3.0', '0.3.0', 0],
    ['0.3.1', '0.3.0', 1],
    ['10.0.0', '9.0.0', 1],
  ])('%s against %s: %i', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign)
  })
})
