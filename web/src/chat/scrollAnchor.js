// Reading position of the message history: whether it is at its end, and the message
// the user is reading, so that changes above it do not move it.
export const BOTTOM_MARGIN_PX = 64
export const DRIFT_TOLERANCE_PX = 0.5

export function isAtBottom(container) {
  return container.scrollHeight - container.scrollTop - container.clientHeight < BOTTOM_MARGIN_PX
}

/** The first message whose box overlaps the visible part of the history, with its offset. */
export function findAnchor(container, selector = '.message') {
  const view = container.getBoundingClientRect()
  for (const element of container.querySelectorAll(selector)) {
    const box = element.getBoundingClientRect()
    if (box.bottom > view.top && box.top < view.bottom) {
      return { element, offset: box.top - view.top }
    }
  }
  return null
}

/** How far the anchor moved since it was noted; 0 within the tolerance or when it left. */
export function anchorDrift(container, anchor) {
  if (!anchor || !container.contains(anchor.element)) return 0
  const drift =
    anchor.element.getBoundingClientRect().top - container.getBoundingClientRect().top - anchor.offset
  return Math.abs(drift) > DRIFT_TOLERANCE_PX ? drift : 0
}
