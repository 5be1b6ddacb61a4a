// The former identity, kept by earlier versions in the shell's key-value store file
// "vesk-secrets.json". The file is opened at most once per page load; that outcome,
// failure included, serves every later access.
import { keyValueStore } from '../shell/modules.js'

export const LEGACY_SECRETS_PATH = 'vesk-secrets.json'

let opening = null

function open() {
  opening ??= keyValueStore.load(LEGACY_SECRETS_PATH)
  return opening
}

/** The stored value as text (absent: undefined). Earlier versions stored JSON text. */
function asText(value) {
  if (value === null || value === undefined) return undefined
  return typeof value === 'string' ? value : JSON.stringify(value)
}

export const legacySecrets = {
  async readLegacySecret(key) {
    await open()
    return asText(await keyValueStore.get(LEGACY_SECRETS_PATH, key))
  },
  /** Deletes the key, then saves the file. */
  async removeLegacySecret(key) {
    await open()
    await keyValueStore.delete(LEGACY_SECRETS_PATH, key)
    await keyValueStore.save(LEGACY_SECRETS_PATH)
  },
}

/** Back to the state of a freshly loaded page (tests). */
export function resetLegacySecrets() {
  opening = null
}
