// The time shown beside a conversation's last message: the time of day, "Hier", the
// weekday or the day and month, by whole days elapsed. The forms follow the web view's
// default locale; each has one formatter, made once and shared by every row.
import { isValidTimestamp } from '../messages/ordering.js'

const DAY_MS = 86_400_000
const TIME = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })
const WEEKDAY = new Intl.DateTimeFormat(undefined, { weekday: 'short' })
const DAY_MONTH = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' })

export function formatConversationTime(at, now = Date.now()) {
  if (!isValidTimestamp(at)) return ''
  const days = Math.floor((now - at) / DAY_MS)
  if (days <= 0) return TIME.format(at)
  if (days === 1) return 'Hier'
  if (days < 7) return WEEKDAY.format(at)
  return DAY_MONTH.format(at)
}
