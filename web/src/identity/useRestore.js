// Restoring an identity from its recovery phrase, as onboarding and the settings offer
// it: the phrase typed, one attempt at a time, and the screen's own failure text.
import { computed, ref } from 'vue'
import { useAppStore } from '../stores/app.js'

/**
 * `failure`: the text shown when the restore fails; `busy` and `error`: the screen's own
 * refs when it shares them with other actions; `done`: runs once the identity is restored.
 */
export function useRestore({ failure, busy = ref(false), error = ref(''), done = () => {} }) {
  const app = useAppStore()
  const phrase = ref('')
  const ready = computed(() => phrase.value.trim() !== '')

  async function restore() {
    const text = phrase.value.trim()
    if (busy.value || text === '') return
    busy.value = true
    error.value = ''
    try {
      await app.importKeys(text)
      done()
      phrase.value = ''
    } catch {
      error.value = failure
    } finally {
      busy.value = false
    }
  }

  return { phrase, ready, busy, error, restore }
}
