// The tail of a snapshot text: its members from "origins" to the end ("origins",
// "relayMode", "relayState", "settings", "revision"), which the host writes after
// "contacts", "conversations" and "messages". The relay state changes with every
// reception run, so most answers differ from the last one only there; reading the tail
// alone spares parsing every message again.
//
// Where the tail begins. In a JSON text, `,"origins":` can only be a member named
// "origins" that is not the first of its object: inside a string every quote is
// escaped, so the quote right after the comma is a delimiter; it opens a string (else
// `origins` would stand bare outside one), the quote after `origins` follows a letter
// and closes it, and the colon makes that string a member name. Before the outermost
// "origins" member, such a name may occur (a peer key of "messages", a message
// timestamp, which may be any JSON value); after it, none can: the origins are a list
// of relay addresses and the relay state and the settings are records whose member
// names are fixed. So the last occurrence is the outermost one.
//
// That position is trusted only once the text from it is known to be the tail, the
// five tail members in their order and nothing else up to the end: for a new text, `{`
// followed by the text after the comma must parse as one object holding exactly them;
// for a text just parsed whole, the text from the comma must be those members as the
// parsed snapshot holds them, written again (no second parse). Either holds only when
// the comma separates members of the outermost object (at any deeper one, the object
// read would end where that one ends, with the closing of the enclosing ones left
// over), so the text before it holds the rest of the snapshot: "contacts",
// "conversations" and "messages". Two texts with the same bytes before such a comma
// hold the same values there.

const MARKER = ',"origins":'
const TAIL_MEMBERS = ['origins', 'relayMode', 'relayState', 'settings', 'revision']

/** The tail members read from `text` at `start`, or null when they are not the tail. */
function readTail(text, start) {
  if (start < 0 || !text.startsWith(MARKER, start)) return null
  let tail
  try {
    tail = JSON.parse(`{${text.slice(start + 1)}`)
  } catch {
    return null
  }
  if (tail === null || typeof tail !== 'object' || Array.isArray(tail)) return null
  const keys = Object.keys(tail)
  if (keys.length !== TAIL_MEMBERS.length || keys.some((key, i) => key !== TAIL_MEMBERS[i])) return null
  return tail
}

/** The tail members of `snapshot` as the host writes them, from the comma before "origins". */
function writtenTail(snapshot) {
  const tail = {}
  for (const key of TAIL_MEMBERS) tail[key] = snapshot[key]
  return `,${JSON.stringify(tail).slice(1)}`
}

/**
 * Where the tail of `text` begins, `snapshot` being what `text` parses to; -1 when that
 * cannot be told (then no later text is read by its tail alone).
 */
export function tailStart(text, snapshot) {
  const start = text.lastIndexOf(MARKER)
  if (start < 0) return -1
  let written
  try {
    written = writtenTail(snapshot)
  } catch {
    return -1
  }
  return text.length - start === written.length && text.endsWith(written) ? start : -1
}

/**
 * The tail members of `text` when its bytes before `start` are those of `applied`,
 * whose tail begins at `start` (as `tailStart` told it): `text` then holds the same
 * contacts, conversations and messages as `applied`. Null in every other case.
 */
export function changedTail(text, applied, start) {
  if (start < 0 || text.length <= start) return null
  if (!text.startsWith(MARKER, start)) return null
  if (text.slice(0, start) !== applied.slice(0, start)) return null
  return readTail(text, start)
}
