// The relay list being edited in the settings, and the download of the public relay
// list into it. Nothing reaches the host until the screen saves the list.
import { ref } from 'vue'
import { fetchOriginsManifest } from './origins.js'

export const ORIGINS_RETRIEVED = 'Origines récupérées. Cliquez sur Sauvegarder pour les appliquer.'
export const RETRIEVE_FAILED_PREFIX = 'Impossible de récupérer les origines : '

export function useOriginsEditor(fetchManifest = fetchOriginsManifest) {
  const editedOrigins = ref([])
  const fetching = ref(false)
  const feedback = ref('')
  const failed = ref(false)

  async function retrieveOrigins() {
    if (fetching.value) return
    fetching.value = true
    feedback.value = ''
    failed.value = false
    try {
      const manifest = await fetchManifest()
      editedOrigins.value = [...manifest.origins]
      feedback.value = ORIGINS_RETRIEVED
    } catch (error) {
      failed.value = true
      feedback.value = RETRIEVE_FAILED_PREFIX + (error instanceof Error ? error.message : 'erreur réseau')
    } finally {
      fetching.value = false
    }
  }

  return { editedOrigins, fetching, feedback, failed, retrieveOrigins }
}
