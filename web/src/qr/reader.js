// html5-qrcode readers for contact codes: one per camera start, one per image read.
import { Html5Qrcode, Html5QrcodeSupportedFormats } from 'html5-qrcode'

export const CAMERA_READER_ID = 'qr-reader'
export const IMAGE_READER_ID = 'qr-reader-hidden'

export function createReader(elementId, Reader = Html5Qrcode) {
  return new Reader(elementId, {
    formatsToSupport: [Html5QrcodeSupportedFormats.QR_CODE],
    verbose: false,
  })
}

export const listCameras = (Reader = Html5Qrcode) => Reader.getCameras()

/** The text of the code in an image file, drawn into the hidden reader element. */
export async function readImageCode(file, Reader = Html5Qrcode) {
  const reader = createReader(IMAGE_READER_ID, Reader)
  try {
    return await reader.scanFile(file, true)
  } finally {
    try {
      reader.clear()
    } catch {
      // Nothing was drawn.
    }
  }
}
