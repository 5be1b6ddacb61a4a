// What may legitimately differ between the fake and the real host, replaced by
// placeholders: keys generated at random or derived by each side's own key schedule
// (numbered in order of first appearance, so "the same key again" still shows), message
// ids, and the clock's readings.
import { isKey } from '../support/fake-shell/values.js'

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const CLOCK_READINGS = new Set(['startedAt', 'finishedAt'])

/** One normaliser per side: it keeps the numbering of that side's keys and ids. */
export function createNormaliser(fixedKeys) {
  const keys = new Map()
  const ids = new Map()
  const numbered = (map, prefix, value) => {
    if (!map.has(value)) map.set(value, `<${prefix} ${map.size + 1}>`)
    return map.get(value)
  }

  function text(value) {
    if (fixedKeys.has(value)) return value
    if (isKey(value)) return numbered(keys, 'key', value)
    if (UUID.test(value)) return numbered(ids, 'id', value)
    return value
  }

  function normalise(value, member = null) {
    if (typeof value === 'string') return text(value)
    if (typeof value === 'number' && CLOCK_READINGS.has(member)) return '<clock>'
    if (Array.isArray(value)) return value.map((item) => normalise(item))
    if (value && typeof value === 'object') {
      // Member order is kept: the host writes its records in a fixed order.
      return Object.fromEntries(
        Object.entries(value).map(([key, item]) => [text(key), normalise(item, key)]),
      )
    }
    return value
  }
  return normalise
}
