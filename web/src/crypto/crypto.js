// Recovery phrase, base64url codec and Ed25519 verification of the web interface.
import nacl from 'tweetnacl'
import { wordlist } from '@scure/bip39/wordlists/english'

// 2,048 distinct lower-case English words (the BIP-39 English list), so every word of a
// phrase is equally likely. Nothing checks a phrase against the list: the native side
// derives the identity from the exact text of the phrase.
export const SEED_WORDS = wordlist

const PHRASE_LENGTH = 12
const UINT32_RANGE = 2 ** 32

/**
 * A uniform index below `count`, by rejection sampling over 32-bit draws: draws in the
 * incomplete last block of `count` values are thrown away.
 */
export function uniformIndex(count, fillRandom = (array) => crypto.getRandomValues(array)) {
  const limit = UINT32_RANGE - (UINT32_RANGE % count)
  const draw = new Uint32Array(1)
  for (;;) {
    fillRandom(draw)
    if (draw[0] < limit) return draw[0] % count
  }
}

export function generateSeedPhrase(fillRandom) {
  const words = []
  for (let i = 0; i < PHRASE_LENGTH; i += 1) {
    words.push(SEED_WORDS[uniformIndex(SEED_WORDS.length, fillRandom)])
  }
  return words.join(' ')
}

export function uint8ArrayToBase64Url(bytes) {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** Throws on text that standard Base64 rejects; callers re-encode to insist on canonical text. */
export function uint8ArrayFromBase64Url(text) {
  let base64 = text.replace(/-/g, '+').replace(/_/g, '/')
  while (base64.length % 4 !== 0) base64 += '='
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export function verify(message, signature, publicKey) {
  try {
    return nacl.sign.detached.verify(message, signature, publicKey)
  } catch {
    return false
  }
}
