// Order of messages and conversations. A timestamp is valid when it is an integer from
// 0 to 8,640,000,000,000,000 (the range of a JavaScript date).
const LATEST_TIMESTAMP = 8_640_000_000_000_000

export function isValidTimestamp(value) {
  return Number.isInteger(value) && value >= 0 && value <= LATEST_TIMESTAMP
}

/** Valid timestamps ascending; messages without one last, equal among themselves. */
export function compareMessages(a, b) {
  const aValid = isValidTimestamp(a.timestamp)
  const bValid = isValidTimestamp(b.timestamp)
  if (aValid && bValid) return a.timestamp - b.timestamp
  if (aValid) return -1
  if (bValid) return 1
  return 0
}

export function lastTimedMessage(list) {
  for (let i = list.length - 1; i >= 0; i -= 1) {
    if (isValidTimestamp(list[i].timestamp)) return list[i]
  }
  return undefined
}

function conversationTime(conversation) {
  const at = conversation.lastMessageAt
  return typeof at === 'number' && Number.isFinite(at) ? at : 0
}

/** Latest first; a missing time counts as 0; ties keep their order (stable sort). */
export function sortConversations(conversations) {
  return [...conversations].sort((a, b) => conversationTime(b) - conversationTime(a))
}
