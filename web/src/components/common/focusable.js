// The elements that take the keyboard focus with Tab inside a container, in order.
const CANDIDATES = [
  'button',
  'input',
  'textarea',
  'select',
  'a[href]',
  '[tabindex]',
  '[contenteditable]',
].join(',')

function hidden(element) {
  if (element.closest('[inert], [hidden]')) return true
  if (element.getClientRects().length === 0) return true
  const style = getComputedStyle(element)
  return style.visibility === 'hidden' || style.display === 'none'
}

export function focusableElements(container) {
  return Array.from(container.querySelectorAll(CANDIDATES)).filter(
    (element) =>
      element !== container && element.tabIndex >= 0 && !element.disabled && !hidden(element),
  )
}

/**
 * Whether the keyboard focus is nowhere a user can see: on the body, or on an element
 * that left the document or is now hidden (a screen that gave way to another).
 */
export function focusLost(doc = document) {
  const element = doc.activeElement
  return !element || element === doc.body || !element.isConnected || hidden(element)
}

/** Moves the focus to the first control of `container`; false when it has none. */
export function focusFirstControl(container) {
  const [first] = container ? focusableElements(container) : []
  if (!first) return false
  first.focus({ preventScroll: true })
  return true
}
