// Hands the data of earlier versions over to the native store once: import, check that
// nothing changed meanwhile, delete the legacy copies, confirm. The journal in local
// storage lets an interrupted run resume at the next start.
import {
  JOURNAL_KEY,
  LEGACY_KEYS,
  SECRET_KEY,
  readLegacyData,
  readLegacyTexts,
  textDigestHex,
  writeMigrationJournal,
} from './legacyData.js'

export const JOURNAL_INVALID = 'Journal de migration invalide'
export const LEGACY_DATA_CHANGED = 'Données historiques modifiées pendant la migration'
export const LEGACY_IDENTITY_CHANGED = 'Identité historique modifiée pendant la migration'
export const LEGACY_IDENTITY_MISSING = 'Migration incomplète : identité historique absente'
export const JOURNAL_MISSING = 'Journal de migration absent ou incohérent'

const DIGEST = /^[0-9a-f]{64}$/
const JOURNAL_NAMES = new Set([SECRET_KEY, ...LEGACY_KEYS])

function readJournal(storage) {
  const text = storage.getItem(JOURNAL_KEY)
  return text === null ? null : JSON.parse(text)
}

export async function verifyAndRemoveLegacyData(journal, storage, secrets) {
  const hashes = journal.hashes
  if (typeof hashes !== 'object' || hashes === null || typeof hashes[SECRET_KEY] !== 'string') {
    throw new Error(JOURNAL_INVALID)
  }
  const remembered = new Map()
  for (const [name, hash] of Object.entries(hashes)) {
    if (typeof hash !== 'string' || !DIGEST.test(hash) || !JOURNAL_NAMES.has(name)) {
      throw new Error(JOURNAL_INVALID)
    }
    const value =
      name === SECRET_KEY ? await secrets.readLegacySecret(SECRET_KEY) : (storage.getItem(name) ?? undefined)
    if (value !== undefined && (await textDigestHex(value)) !== hash) {
      throw new Error(LEGACY_DATA_CHANGED)
    }
    remembered.set(name, value)
  }
  if ((await secrets.readLegacySecret(SECRET_KEY)) !== remembered.get(SECRET_KEY)) {
    throw new Error(LEGACY_IDENTITY_CHANGED)
  }
  for (const key of LEGACY_KEYS) {
    if (!remembered.has(key)) continue
    if ((storage.getItem(key) ?? undefined) !== remembered.get(key)) {
      throw new Error(LEGACY_DATA_CHANGED)
    }
    storage.removeItem(key)
  }
  await secrets.removeLegacySecret(SECRET_KEY)
}

/**
 * Completes with a ready `MigrationReceipt` when the native store holds an identity,
 * or with null when there is no identity anywhere.
 */
export async function runLegacyMigration(bridge, storage, secrets) {
  let statusError
  let receipt = null
  try {
    receipt = await bridge.migrationStatus()
  } catch (error) {
    statusError = { error }
  }
  if (receipt && receipt.ready === true) {
    storage.removeItem(JOURNAL_KEY)
    return receipt
  }
  if (!receipt) {
    const identityText = await secrets.readLegacySecret(SECRET_KEY)
    if (identityText === undefined) {
      if (statusError) throw statusError.error
      if (storage.getItem(JOURNAL_KEY) !== null) throw new Error(LEGACY_IDENTITY_MISSING)
      return null
    }
    const texts = readLegacyTexts(storage)
    const data = readLegacyData(texts)
    if (storage.getItem(JOURNAL_KEY) === null) {
      await writeMigrationJournal(storage, identityText, texts)
    }
    receipt = await bridge.migrationBegin(JSON.parse(identityText), data)
    if (receipt.ready === true) {
      storage.removeItem(JOURNAL_KEY)
      return receipt
    }
  }
  const journal = readJournal(storage)
  if (!journal || journal.identity !== receipt.identity || journal.hashes == null) {
    throw new Error(JOURNAL_MISSING)
  }
  await verifyAndRemoveLegacyData(journal, storage, secrets)
  await bridge.migrationFinish(receipt)
  storage.removeItem(JOURNAL_KEY)
  return { ...receipt, ready: true }
}
