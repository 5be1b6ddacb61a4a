// The contact list: a projection of the last applied snapshot, which the application
// store writes. The records a change sends are made here; the application store sends
// them as repository commands.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useContactsStore = defineStore('contacts', () => {
  const contacts = ref([])

  const byIdentity = (key) => contacts.value.find((c) => c.identityPublicKey === key)
  const byId = (id) => contacts.value.find((c) => c.id === id)

  /** The record that adds a contact; a known key keeps its id, name and date. */
  function addedRecord(identityPublicKey, encryptionPublicKey, name) {
    const existing = byIdentity(identityPublicKey)
    const contact = {
      id: existing?.id ?? crypto.randomUUID(),
      identityPublicKey,
      encryptionPublicKey,
    }
    const chosenName = name ? name : existing?.name
    if (chosenName) contact.name = chosenName
    contact.addedAt = existing?.addedAt ?? Date.now()
    return contact
  }

  /** The record of contact `id` under a new name (none when empty); null for an unknown id. */
  function renamedRecord(id, name) {
    const existing = byId(id)
    if (!existing) return null
    const { name: _previous, ...contact } = existing
    if (name) contact.name = name
    return contact
  }

  function clearAll() {
    contacts.value = []
  }

  return { contacts, byId, addedRecord, renamedRecord, clearAll }
})
