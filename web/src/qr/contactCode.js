// The contact QR code: the text {"identity":…,"encryption":…} of the user's public keys;
// a code read from a peer may also carry "name". Keys are checked by the host when the
// contact is stored, not here.
export const INVALID_CODE = 'QR code invalide'

export function ownContactCode(identity, encryption) {
  return JSON.stringify({ identity, encryption })
}

const filled = (value) => typeof value === 'string' && value !== ''

/**
 * The contact a code names, or null when it lacks a key; throws when the text is not
 * JSON, so that each caller can say what went wrong in its own words.
 */
export function parseContactCode(text) {
  const value = JSON.parse(text)
  if (value === null || typeof value !== 'object') return null
  if (!filled(value.identity) || !filled(value.encryption)) return null
  const name = typeof value.name === 'string' ? value.name : ''
  return { identity: value.identity, encryption: value.encryption, name }
}

export const firstCharacter = (text) => Array.from(text)[0] ?? ''

/** "?" without a name; the first letters of the first and last words; else two letters. */
export function contactInitials(name) {
  const trimmed = name.trim()
  if (trimmed === '') return '?'
  const parts = trimmed.split(' ')
  if (parts.length >= 2) {
    return (firstCharacter(parts[0]) + firstCharacter(parts[parts.length - 1])).toUpperCase()
  }
  return Array.from(trimmed).slice(0, 2).join('').toUpperCase()
}
