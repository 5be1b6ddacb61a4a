// Enter sends the message unless Shift is held, an input method is composing, or the
// primary pointer is coarse (a touch screen, where Enter starts a new line).
export const COARSE_POINTER = '(pointer: coarse)'

export function submitsOnEnter(event, coarsePointer = window.matchMedia(COARSE_POINTER).matches) {
  if (event.key !== 'Enter') return false
  if (event.shiftKey || event.isComposing || event.keyCode === 229) return false
  return !coarsePointer
}
