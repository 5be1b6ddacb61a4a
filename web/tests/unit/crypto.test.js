import { describe, expect, it } from 'vitest'
import nacl from 'tweetnacl'
import {
  SEED_WORDS,
  generateSeedPhrase,
  uint8ArrayFromBase64Url,
  uint8ArrayToBase64Url,
  uniformIndex,
  verify,
} from '../../src/crypto/crypto.js'

/** A random source that hands out the given 32-bit values in turn. */
const sequence = (...values) => {
  let next = 0
  return (array) => {
    array[0] = values[next++]
    return array
  }
}

describe('recovery phrase', () => {
  it('draws from 2,048 distinct lower-case words', () => {
    expect(SEED_WORDS).toHaveLength(2048)
    expect(new Set(SEED_WORDS).size).toBe(2048)
    expect(SEED_WORDS.every((w) => /^[a-z]{3,8}$/.test(w))).toBe(true)
    expect([SEED_WORDS[0], SEED_WORDS[2047]]).toEqual(['abandon', 'zoo'])
  })

  it('is twelve words of the list separated by single spaces', () => {
    for (let i = 0; i < 20; i += 1) {
      const phrase = generateSeedPhrase()
      expect(phrase).toMatch(/^[a-z]+( [a-z]+){11}$/)
      expect(phrase.split(' ').every((w) => SEED_WORDS.includes(w))).toBe(true)
    }
  })

  it('takes each word by its position from the random source', () => {
    const draws = [0, 2047, 2048, 4095, 1, 2, 3, 4, 5, 6, 7, 2 ** 32 - 1]
    const words = generateSeedPhrase(sequence(...draws)).split(' ')
    expect(words.slice(0, 4)).toEqual(['abandon', 'zoo', 'abandon', 'zoo'])
    expect(words[11]).toBe('zoo')
  })

  it('rejects the draws of the incomplete last block', () => {
    // 2^32 = 3 × 1431655765 + 1: the single value 4294967295 would favour index 0.
    expect(uniformIndex(3, sequence(2 ** 32 - 1, 2 ** 32 - 2))).toBe(2)
    expect(uniformIndex(3, sequence(4, 2))).toBe(1)
    // 2^32 = 10 × 429496729 + 6: the last six values are thrown away.
    expect(uniformIndex(10, sequence(2 ** 32 - 6, 2 ** 32 - 7))).toBe(9)
  })

  it('is uniform over a small list in many draws', () => {
    const counts = [0, 0, 0]
    for (let i = 0; i < 30000; i += 1) counts[uniformIndex(3)] += 1
    for (const count of counts) expect(Math.abs(count - 10000)).toBeLessThan(600)
  })
})

describe('base64url', () => {
  it.each([
    [[], ''],
    [[0xfb], '-w'],
    [[0xff, 0xff], '__8'],
    [[0, 1, 2], 'AAEC'],
  ])('%j is %j and back', (bytes, text) => {
    expect(uint8ArrayToBase64Url(Uint8Array.from(bytes))).toBe(text)
    expect(Array.from(uint8ArrayFromBase64Url(text))).toEqual(bytes)
  })

  it('a 32-byte key is 43 characters', () => {
    expect(uint8ArrayToBase64Url(new Uint8Array(32).fill(7))).toHaveLength(43)
  })

  it('fails on text that standard decoding rejects', () => {
    expect(() => uint8ArrayFromBase64Url('a')).toThrow()
    expect(() => uint8ArrayFromBase64Url('ab*c')).toThrow()
  })
})

describe('verify', () => {
  const keys = nacl.sign.keyPair.fromSeed(new Uint8Array(32).fill(1))
  const message = new TextEncoder().encode('vesk')
  const signature = nacl.sign.detached(message, keys.secretKey)

  it('accepts a valid signature and refuses a changed message or key', () => {
    expect(verify(message, signature, keys.publicKey)).toBe(true)
    expect(verify(new TextEncoder().encode('vesK'), signature, keys.publicKey)).toBe(false)
    expect(verify(message, signature, new Uint8Array(32))).toBe(false)
  })

  it('answers false for malformed sizes', () => {
    expect(verify(message, signature.slice(1), keys.publicKey)).toBe(false)
  })
})
