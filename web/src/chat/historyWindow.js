// The part of a conversation's history that the chat puts in the document: a window of
// consecutive messages, `start` included and `end` excluded. It opens on the last
// messages, grows by a step towards the edge the reader scrolls to, and drops rows at the
// far side past a bound, so a long history costs the rows around the reader, not all.
export const TAIL_ROWS = 60
export const STEP_ROWS = 40
export const MAX_ROWS = 160

/** The last messages of a history of `count`. */
export function tailWindow(count) {
  return { start: Math.max(0, count - TAIL_ROWS), end: count }
}

/**
 * After the history went from `previous` to `count` messages: a window that held the
 * last message keeps holding it (what arrived joins it below); another keeps its place,
 * within the history.
 */
export function afterCountChange(window, previous, count) {
  const end = window.end >= previous ? count : Math.min(window.end, count)
  const start = Math.min(window.start, end)
  return start < end ? { start, end } : tailWindow(count)
}

/** Earlier messages added at the top; rows past the bound go at the bottom. */
export function grownUp(window) {
  const start = Math.max(0, window.start - STEP_ROWS)
  return { start, end: Math.min(window.end, start + MAX_ROWS) }
}

/** Later messages added at the bottom; rows past the bound go at the top. */
export function grownDown(window, count) {
  const end = Math.min(count, window.end + STEP_ROWS)
  return { start: Math.max(window.start, end - MAX_ROWS), end }
}
