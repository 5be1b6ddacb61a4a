// The date of one message: "JJ/MM/AAAA à HH:MM" in the system's time zone for people,
// ISO 8601 in UTC for machines.
import { isValidTimestamp } from '../messages/ordering.js'

export const UNKNOWN_DATE = 'Date inconnue'

const two = (value) => String(value).padStart(2, '0')

export function messageLocalTime(timestamp) {
  const date = new Date(timestamp)
  const day = `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()}`
  return `${day} à ${two(date.getHours())}:${two(date.getMinutes())}`
}

/** `{ iso, text }` for a valid timestamp, else null. */
export function messageTime(timestamp) {
  if (!isValidTimestamp(timestamp)) return null
  return { iso: new Date(timestamp).toISOString(), text: messageLocalTime(timestamp) }
}
