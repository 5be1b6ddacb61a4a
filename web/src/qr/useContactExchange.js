// Adding a contact from its QR code, as the home screen's dialogs share it: reading the
// code with a camera or from an image file, the failure of the last reading, and the
// code read, which "Nouveau contact" confirms.
import { onBeforeUnmount, reactive, ref } from 'vue'
import { INVALID_CODE, parseContactCode } from './contactCode.js'
import { readImageCode } from './reader.js'
import { useCameraScan } from './useCameraScan.js'

const NO_CODE_IN_IMAGE = 'Aucun QR code trouvé dans l’image. Choisissez une autre image.'

/** `onAccepted` runs when a code was read, before "Nouveau contact" opens for it. */
export function useContactExchange({ onAccepted = () => {} } = {}) {
  const scanError = ref('')
  // The code read, until "Nouveau contact" closes.
  const received = ref(null)

  function accept(code) {
    received.value = code
    onAccepted()
    scanError.value = ''
  }

  // The camera's scan as one object, for the scan dialog to show and steer.
  const camera = reactive(useCameraScan({ scanError, onContactCode: accept }))
  onBeforeUnmount(camera.dispose)

  async function readImage(file) {
    let code
    try {
      code = parseContactCode(await readImageCode(file))
    } catch {
      scanError.value = NO_CODE_IN_IMAGE
      return
    }
    if (!code) {
      scanError.value = INVALID_CODE
      return
    }
    accept(code)
  }

  function forget() {
    received.value = null
  }

  return { scanError, received, camera, readImage, forget }
}
