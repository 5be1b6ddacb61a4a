// The contact list: a projection of the last applied snapshot. Every change is a
// repository command sent through the application store.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useAppStore } from './app.js'

export const useContactsStore = defineStore('contacts', () => {
  const contacts = ref([])

  const byIdentity = (key) => contacts.value.find((c) => c.identityPublicKey === key)
  const byId = (id) => contacts.value.find((c) => c.id === id)

  /** Adding a known key updates that contact and keeps its id, name and date. */
  async function addContact(identityPublicKey, encryptionPublicKey, name) {
    const existing = byIdentity(identityPublicKey)
    const contact = {
      id: existing?.id ?? crypto.randomUUID(),
      identityPublicKey,
      encryptionPublicKey,
    }
    const chosenName = name ? name : existing?.name
    if (chosenName) contact.name = chosenName
    contact.addedAt = existing?.addedAt ?? Date.now()
    await useAppStore().mutateNative({ operation: 'putContact', contact })
  }

  /** An empty name removes the name. */
  async function updateContact(id, name) {
    const existing = byId(id)
    if (!existing) return
    const { name: _previous, ...contact } = existing
    if (name) contact.name = name
    await useAppStore().mutateNative({ operation: 'putContact', contact })
  }

  async function removeContact(id) {
    const existing = byId(id)
    if (!existing) return
    await useAppStore().mutateNative({
      operation: 'removeContact',
      identity: existing.identityPublicKey,
    })
  }

  function clearAll() {
    contacts.value = []
  }

  return { contacts, addContact, updateContact, removeContact, clearAll }
})
