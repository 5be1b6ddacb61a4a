// The time shown beside a conversation's last message: the time of day, "Hier", the
// weekday or the day and month, by whole days elapsed. The forms follow the web view's
// default locale.
import { isValidTimestamp } from '../messages/ordering.js'

const DAY_MS = 86_400_000

export function formatConversationTime(at, now = Date.now()) {
  if (!isValidTimestamp(at)) return ''
  const date = new Date(at)
  const days = Math.floor((now - at) / DAY_MS)
  if (days <= 0) return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
  if (days === 1) return 'Hier'
  if (days < 7) return date.toLocaleDateString(undefined, { weekday: 'short' })
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })
}
