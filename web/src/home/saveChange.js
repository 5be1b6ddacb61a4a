// How every change made from the home screen is saved: the store call clears the
// shown failure first; a failure keeps the dialog open with its content, a success
// closes it.
import { CHANGE_NOT_SAVED } from '../stores/app.js'

export async function saveChange(app, work, done) {
  app.persistenceError = ''
  try {
    await work()
  } catch {
    app.persistenceError = CHANGE_NOT_SAVED
    return false
  }
  done()
  return true
}
