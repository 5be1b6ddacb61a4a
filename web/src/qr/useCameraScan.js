// A camera scan in the page: list the cameras, start the preferred one (by its device id,
// then with free constraints after an over-constraint refusal), hand every decoded
// contact code on, and stop each reader exactly once. The scan token voids every step
// of an earlier scan that is still waiting.
import { nextTick, ref } from 'vue'
import { CAMERA_READER_ID, createReader, listCameras } from './reader.js'
import { cameraMessage, isOverconstrained, noCameraError, preferredCamera } from './cameras.js'
import { INVALID_CODE, parseContactCode } from './contactCode.js'

const START_CONFIG = { fps: 10, qrbox: { width: 220, height: 220 } }
const STRATEGIES = [{}, { videoConstraints: {} }]

/**
 * `scanError` is the screen's error text, shared with image reading; `onContactCode`
 * receives each accepted code before the scan stops.
 */
export function useCameraScan({ scanError, onContactCode, Reader }) {
  const dialogOpen = ref(false)
  const mode = ref(null)
  const state = ref('idle')
  const cameras = ref([])
  const selectedCamera = ref('')
  let token = 0
  let current = null
  const starts = new WeakMap()
  const stops = new WeakMap()
  const stopping = new Set()

  /** Once per reader: after its start settled, stop it if it scans, then clear it. */
  function stopReader(reader) {
    if (!stops.has(reader)) {
      const stop = (async () => {
        try {
          await starts.get(reader)
        } catch {
          // A failed start left nothing running.
        }
        if (reader.isScanning) {
          try {
            await reader.stop()
          } catch (error) {
            console.warn('Failed to stop camera scanner:', error)
          }
        }
        try {
          reader.clear()
        } catch (error) {
          console.warn('Failed to clear camera scanner:', error)
        }
      })()
      stops.set(reader, stop)
      stopping.add(stop)
      stop.then(() => stopping.delete(stop))
    }
    return stops.get(reader)
  }

  async function stopCurrent() {
    const reader = current
    current = null
    if (reader) stopReader(reader)
    while (stopping.size > 0) await Promise.all([...stopping])
  }

  function onDecoded(text, scan) {
    if (scan !== token) return
    let code = null
    try {
      code = parseContactCode(text)
    } catch {
      // Not JSON: not a contact code.
    }
    if (!code) {
      scanError.value = INVALID_CODE
      return
    }
    onContactCode(code)
    stopScan()
  }

  function startReader(reader, cameraId, strategy, scan) {
    try {
      return Promise.resolve(
        reader.start(
          { deviceId: cameraId },
          { ...START_CONFIG, ...strategy },
          (text) => onDecoded(text, scan),
          () => {},
        ),
      )
    } catch (error) {
      return Promise.reject(error)
    }
  }

  async function startSelected(scan) {
    if (!selectedCamera.value || mode.value !== 'web') return
    scanError.value = ''
    state.value = 'loading'
    await stopCurrent()
    if (scan !== token) return
    const cameraId = selectedCamera.value
    let failure
    for (const [index, strategy] of STRATEGIES.entries()) {
      let reader = null
      try {
        reader = createReader(CAMERA_READER_ID, Reader)
        current = reader
        const started = startReader(reader, cameraId, strategy, scan)
        starts.set(reader, started)
        await started
      } catch (error) {
        failure = error
        console.warn(`Desktop camera start strategy ${index + 1} failed:`, error)
        if (reader) {
          if (current === reader) current = null
          await stopReader(reader)
        }
        if (scan !== token) return
        if (isOverconstrained(error)) continue
        break
      }
      if (scan !== token) {
        await stopReader(reader)
        return
      }
      state.value = 'active'
      return
    }
    state.value = 'error'
    scanError.value = cameraMessage(failure)
  }

  async function startScan() {
    scanError.value = ''
    dialogOpen.value = true
    mode.value = 'web'
    state.value = 'loading'
    token += 1
    const scan = token
    try {
      await nextTick()
      const found = await listCameras(Reader)
      if (scan !== token) return
      cameras.value = found.map((camera) => ({ id: camera.id, label: camera.label ?? '' }))
      const preferred = preferredCamera(cameras.value)
      if (!preferred) throw noCameraError()
      selectedCamera.value = preferred.id
      await startSelected(scan)
    } catch (error) {
      if (scan !== token) return
      current = null
      state.value = 'error'
      scanError.value = cameraMessage(error)
    }
  }

  async function stopScan() {
    token += 1
    dialogOpen.value = false
    mode.value = null
    state.value = 'idle'
    cameras.value = []
    selectedCamera.value = ''
    scanError.value = ''
    await stopCurrent()
  }

  /** Another camera from the list, or "Réessayer": a new start with a new token. */
  function restartSelected() {
    token += 1
    return startSelected(token)
  }

  function retry() {
    return selectedCamera.value ? restartSelected() : startScan()
  }

  /** At unmount: nothing pending may act any more, and the camera is released. */
  function dispose() {
    token += 1
    return stopCurrent()
  }

  return {
    dialogOpen,
    mode,
    state,
    cameras,
    selectedCamera,
    startScan,
    stopScan,
    restartSelected,
    retry,
    dispose,
  }
}
