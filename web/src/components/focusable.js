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
