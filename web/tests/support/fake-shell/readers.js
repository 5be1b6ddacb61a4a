// The host's readers of command arguments, with its texts: a reader takes the parsed
// JSON value and answers the value read or throws a ReadError with the reader's message.
// The page's values arrive through JSON.stringify, so a number that is an integer in
// the 64-bit ranges reads as the host's integer kinds and any other as a floating point.

export class ReadError {
  constructor(message) {
    this.message = message
  }
}

const isIntegerKind = (v) => Number.isInteger(v) && v >= -(2 ** 63) && v < 2 ** 64

function quoted(text) {
  const escapes = { '"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t' }
  return `"${text.replace(/["\\\n\r\t]/g, (c) => escapes[c])}"`
}

/** How the host's readers name a value they refuse. */
export function describe(value) {
  if (value === null || value === undefined) return 'null'
  if (typeof value === 'boolean') return `boolean \`${value}\``
  if (typeof value === 'number') {
    if (isIntegerKind(value)) return `integer \`${value}\``
    return `floating point \`${Number.isInteger(value) ? `${value}.0` : value}\``
  }
  if (typeof value === 'string') return `string ${quoted(value)}`
  return Array.isArray(value) ? 'sequence' : 'map'
}

const invalidType = (value, expected) =>
  new ReadError(`invalid type: ${describe(value)}, expected ${expected}`)
const invalidValue = (value, expected) =>
  new ReadError(`invalid value: ${describe(value)}, expected ${expected}`)
export const invalidLength = (count, expected) =>
  new ReadError(`invalid length ${count}, expected ${expected}`)
export const missingField = (name) => new ReadError(`missing field \`${name}\``)

function oneOf(names) {
  const quotedNames = names.map((name) => `\`${name}\``)
  if (names.length === 1) return quotedNames[0]
  if (names.length === 2) return `${quotedNames[0]} or ${quotedNames[1]}`
  return `one of ${quotedNames.join(', ')}`
}

export const unknownVariant = (name, names) =>
  new ReadError(`unknown variant \`${name}\`, expected ${oneOf(names)}`)

export const any = (v) => v

export function string(v) {
  if (typeof v !== 'string') throw invalidType(v, 'a string')
  return v
}

export function boolean(v) {
  if (typeof v !== 'boolean') throw invalidType(v, 'a boolean')
  return v
}

function unsigned(max, name) {
  return (v) => {
    if (isIntegerKind(v) && v >= 0 && v <= max) return v
    if (isIntegerKind(v)) throw invalidValue(v, name)
    throw invalidType(v, name)
  }
}

export const u64 = unsigned(2 ** 64 - 1, 'u64')
export const u32 = unsigned(2 ** 32 - 1, 'u32')

export function f64(v) {
  if (typeof v !== 'number') throw invalidType(v, 'f64')
  return v
}

/** Absent and null both read as none. */
export function optional(reader) {
  const read = (v) => (v === null || v === undefined ? null : reader(v))
  read.optional = true
  return read
}

export function list(reader) {
  return (v) => {
    if (!Array.isArray(v)) throw invalidType(v, 'a sequence')
    return v.map(reader)
  }
}

/** A name without payload: the text, or an object of one member whose value is null. */
export function enumeration(names) {
  return (v) => {
    let name = v
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const members = Object.entries(v)
      if (members.length !== 1) throw invalidValue(v, 'map with a single key')
      const [[key, payload]] = members
      if (!names.includes(key)) throw unknownVariant(key, names)
      if (payload !== null) throw invalidType(payload, 'unit')
      return key
    }
    if (typeof name !== 'string') throw invalidType(v, 'string or map')
    if (!names.includes(name)) throw unknownVariant(name, names)
    return name
  }
}

/** "1 element", "2 elements". */
export const elementCount = (count) => `${count} ${count === 1 ? 'element' : 'elements'}`

/**
 * A record of named members ([key, reader] in declaration order): an object (members the
 * record does not know are ignored; a required one missing fails after the others are
 * read) or an array of the members' values in declaration order.
 */
export function record(name, fields) {
  return (v) => {
    const out = {}
    if (Array.isArray(v)) {
      fields.forEach(([key, reader], index) => {
        if (index === v.length) throw invalidLength(index, `${name} with ${elementCount(fields.length)}`)
        out[key] = reader(v[index])
      })
      if (v.length > fields.length) throw invalidLength(v.length, 'fewer elements in array')
      return out
    }
    if (v === null || typeof v !== 'object') throw invalidType(v, name)
    for (const [key, value] of Object.entries(v)) {
      const field = fields.find(([known]) => known === key)
      if (field) out[key] = field[1](value)
    }
    for (const [key, reader] of fields) {
      if (!(key in out)) {
        if (!reader.optional) throw missingField(key)
        out[key] = null
      }
    }
    return out
  }
}

export const ReceptionSettings = record('struct ReceptionSettings', [
  ['backgroundEnabled', boolean],
  ['notificationsEnabled', boolean],
  ['notificationContent', enumeration(['generic', 'contact', 'preview'])],
])

export const RelayMode = enumeration(['configured', 'automatic'])

export const Contact = (v) => {
  const contact = record('struct Contact', [
    ['id', string],
    ['identityPublicKey', string],
    ['encryptionPublicKey', string],
    ['name', optional(string)],
    ['addedAt', f64],
  ])(v)
  // The host leaves an absent name out of what it writes.
  if (contact.name === null) delete contact.name
  return contact
}

export const MigrationReceipt = record('struct MigrationReceipt', [
  ['identity', string],
  ['generation', u64],
  ['digest', string],
  ['ready', boolean],
])

export const SYNC_TRIGGERS = [
  'foreground',
  'desktop-background',
  'android-service',
  'ios-background-completion',
  'ios-app-refresh',
  'ios-processing',
  'ios-widget',
  'ios-app-intent',
  'ios-continued-processing',
  'manual',
  'network-restored',
]

function passLimit(v) {
  const count = u32(v)
  if (count !== 1 && count !== 3) throw new ReadError('maxPasses must be 1 or 3')
  return count
}

export const SyncRequest = record('struct SyncRequest', [
  ['requestId', string],
  ['trigger', enumeration(SYNC_TRIGGERS)],
  ['budgetMs', u64],
  ['maxPasses', passLimit],
])
