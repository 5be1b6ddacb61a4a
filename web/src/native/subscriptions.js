// Event subscriptions and window listeners of a component, undone when it unmounts. A
// subscription that completes after the unmount is cancelled at once.
import { onBeforeUnmount, onMounted } from 'vue'

function cancelQuietly(cancel) {
  Promise.resolve()
    .then(cancel)
    .catch(() => {})
}

export function useSubscriptions() {
  let unmounted = false
  const cancels = []

  /** Awaits a subscription; false when the component is gone (it is then cancelled). */
  async function subscribe(subscribing) {
    const cancel = await subscribing
    if (unmounted) {
      cancelQuietly(cancel)
      return false
    }
    cancels.push(cancel)
    return true
  }

  onBeforeUnmount(() => {
    unmounted = true
    for (const cancel of cancels.splice(0)) cancelQuietly(cancel)
  })

  return { subscribe, isUnmounted: () => unmounted }
}

/** Runs `callback` on every window focus and visibility change while the page is visible. */
export function useWindowReturn(callback) {
  const run = () => {
    if (document.visibilityState === 'visible') callback()
  }
  onMounted(() => {
    window.addEventListener('focus', run)
    document.addEventListener('visibilitychange', run)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('focus', run)
    document.removeEventListener('visibilitychange', run)
  })
}
