// How every change made from the home screen is saved: the store call clears the
// shown failure first; a failure keeps the dialog open with its content, a success
// closes it.
import { ref } from 'vue'
import { CHANGE_NOT_SAVED, PERSISTENCE_SOURCES } from '../stores/app.js'

async function saveChange(app, work, done) {
  app.setPersistenceError(PERSISTENCE_SOURCES.homeDialog, '')
  try {
    await work()
  } catch {
    app.setPersistenceError(PERSISTENCE_SOURCES.homeDialog, CHANGE_NOT_SAVED)
    return false
  }
  done()
  return true
}

/**
 * One save at a time for a screen's dialogs: `busy` while a store call runs, and a save
 * asked for meanwhile (a second click) is not made.
 */
export function useSaving(app) {
  const busy = ref(false)
  async function save(work, done) {
    if (busy.value) return false
    busy.value = true
    try {
      return await saveChange(app, work, done)
    } finally {
      busy.value = false
    }
  }
  return { busy, save }
}
