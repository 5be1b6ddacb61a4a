// The text being written to each peer and the state of its sending. Everything is
// dropped, synchronously, whenever the application store's session revision changes.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { nativeBridge } from '../native/bridge.js'
import { useAppStore } from './app.js'
import { useMessagesStore } from './messages.js'

export const SEND_FAILED =
  'Envoi impossible. Vérifiez votre connexion et les relais dans les paramètres, puis réessayez. Votre texte est conservé.'
export const SEND_NOT_RECORDED =
  'Message accepté par le relais, mais son enregistrement local a échoué. Ne le renvoyez pas. Il restera visible jusqu’à la fermeture de l’application.'
export const IDENTITY_CHANGING = 'Identité en cours de modification'

export const useComposerStore = defineStore('composer', () => {
  const app = useAppStore()
  const messagesStore = useMessagesStore()
  const drafts = ref({})
  const errors = ref({})
  const pending = ref({})

  watch(
    () => app.sessionRevision,
    () => {
      drafts.value = {}
      errors.value = {}
      pending.value = {}
    },
    { flush: 'sync' },
  )

  async function sendMessage(peer, content) {
    if (app.identityTransition) throw new Error(IDENTITY_CHANGING)
    return nativeBridge.send(peer, content)
  }

  /** True when a relay accepted the message. */
  async function send(peer) {
    const text = drafts.value[peer] ?? ''
    const content = text.trim()
    if (!content || pending.value[peer] || !app.keys || app.identityTransition) return false
    const revision = app.sessionRevision
    const own = app.identityPublicKey
    const sameSession = () => app.sessionRevision === revision
    pending.value[peer] = true
    errors.value[peer] = ''
    try {
      let receipt
      try {
        receipt = await sendMessage(peer, content)
      } catch {
        if (sameSession()) errors.value[peer] = SEND_FAILED
        return false
      }
      if (!sameSession()) return false
      if (drafts.value[peer] === text) drafts.value[peer] = ''
      let stored = true
      if (receipt?.recorded !== false) {
        try {
          await app.refreshNative()
        } catch {
          stored = false
        }
      } else {
        stored = false
        try {
          messagesStore.addMessage(peer, content, true, own, receipt.timestamp, receipt.messageId)
        } catch {
          // The receipt's timestamp was refused; the warning below still tells the user.
        }
      }
      if (!stored && sameSession()) errors.value[peer] = SEND_NOT_RECORDED
      return true
    } finally {
      if (sameSession()) pending.value[peer] = false
    }
  }

  return { drafts, errors, pending, send, sendMessage }
})
