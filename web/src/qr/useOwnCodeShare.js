// The user's own contact code as the share dialog shows it: drawn when the dialog is
// asked for, which opens only once the image is made.
import { ref } from 'vue'
import QRCode from 'qrcode'
import { ownContactCode } from './contactCode.js'

export function useOwnCodeShare(app) {
  const open = ref(false)
  const image = ref('')

  async function show() {
    if (!app.identityPublicKey || !app.publicKey) return
    try {
      image.value = await QRCode.toDataURL(ownContactCode(app.identityPublicKey, app.publicKey), {
        type: 'image/png',
        width: 280,
        margin: 2,
        color: { dark: '#000000', light: '#FFFFFF' },
      })
    } catch {
      return
    }
    open.value = true
  }

  function close() {
    open.value = false
  }

  return { open, image, show, close }
}
