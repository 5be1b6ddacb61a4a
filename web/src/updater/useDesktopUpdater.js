// The desktop updater: asks once whether to look for new versions automatically,
// checks the shell's update feed at most once a day when allowed (or whenever the user
// asks), and downloads, installs and restarts on request. One state for the whole page.
//
// status: "idle" → "checking" → "up-to-date" | "available" | "error";
// "available" | "error" → "downloading" → "restarting" (the program restarts) | "error";
// "available" | "error" → "idle" (dismissed).
import { computed, readonly, ref } from 'vue'
import { processModule, updater } from '../shell/modules.js'
import { desktopShell } from '../shell/platform.js'

export const AUTOMATIC_UPDATES_KEY = 'vesk.automatic-updates'
export const LAST_CHECK_KEY = 'vesk.last-update-check'
export const CHECK_INTERVAL_MS = 86_400_000

const automaticUpdatesEnabled = ref(null)
const isDesktop = ref(false)
const status = ref('idle')
const errorMessage = ref('')
const availableVersion = ref('')
const releaseNotes = ref('')
const isBusy = computed(() => ['checking', 'downloading', 'restarting'].includes(status.value))
let pendingUpdate = null

function readStorage(key) {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // Without storage the answer lasts until the page reloads.
  }
}

/** The shell rejects with its own text; anything else is shown by its message. */
function failureText(failure) {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  return String(failure)
}

function storedAutomaticUpdates() {
  const stored = readStorage(AUTOMATIC_UPDATES_KEY)
  return stored === null ? null : stored === 'true'
}

function checkDue() {
  const stored = readStorage(LAST_CHECK_KEY)
  const lastCheck = stored === null ? 0 : Number(stored)
  return !Number.isFinite(lastCheck) || Date.now() - lastCheck >= CHECK_INTERVAL_MS
}

async function checkForUpdate(manual = false) {
  if (!isDesktop.value || status.value === 'checking' || status.value === 'downloading') return
  if (!manual && !(automaticUpdatesEnabled.value === true && checkDue())) return
  status.value = 'checking'
  errorMessage.value = ''
  // Recorded before asking, so that a failed check counts as a check too.
  writeStorage(LAST_CHECK_KEY, String(Date.now()))
  let update
  try {
    update = await updater.check()
  } catch (failure) {
    errorMessage.value = failureText(failure)
    status.value = 'error'
    return
  }
  if (update === null || update === undefined) {
    availableVersion.value = ''
    releaseNotes.value = ''
    status.value = 'up-to-date'
    return
  }
  pendingUpdate = update
  availableVersion.value = String(update.version)
  releaseNotes.value = typeof update.notes === 'string' ? update.notes : ''
  status.value = 'available'
}

async function installUpdate() {
  if (!pendingUpdate || (status.value !== 'available' && status.value !== 'error')) return
  status.value = 'downloading'
  errorMessage.value = ''
  try {
    await updater.downloadAndInstall(pendingUpdate.handle)
    status.value = 'restarting'
    await processModule.restart()
  } catch (failure) {
    errorMessage.value = failureText(failure)
    status.value = 'error'
  }
}

function setAutomaticUpdates(enabled) {
  if (!isDesktop.value) return
  writeStorage(AUTOMATIC_UPDATES_KEY, enabled ? 'true' : 'false')
  automaticUpdatesEnabled.value = Boolean(enabled)
  if (enabled) checkForUpdate(false)
}

function dismissAvailableUpdate() {
  if (status.value === 'available' || status.value === 'error') status.value = 'idle'
}

/** Called once by the frame after the application store has started. */
function initializeDesktopUpdater() {
  isDesktop.value = desktopShell()
  if (!isDesktop.value) return
  automaticUpdatesEnabled.value = storedAutomaticUpdates()
  if (automaticUpdatesEnabled.value === true) checkForUpdate(false)
}

const shared = {
  automaticUpdatesEnabled: readonly(automaticUpdatesEnabled),
  isDesktop: readonly(isDesktop),
  status: readonly(status),
  errorMessage: readonly(errorMessage),
  availableVersion: readonly(availableVersion),
  releaseNotes: readonly(releaseNotes),
  isBusy,
  initializeDesktopUpdater,
  checkForUpdate,
  installUpdate,
  setAutomaticUpdates,
  dismissAvailableUpdate,
}

export function useDesktopUpdater() {
  return shared
}

/** Back to the state of a freshly loaded page (tests). */
export function resetDesktopUpdater() {
  automaticUpdatesEnabled.value = null
  isDesktop.value = false
  status.value = 'idle'
  errorMessage.value = ''
  availableVersion.value = ''
  releaseNotes.value = ''
  pendingUpdate = null
}
