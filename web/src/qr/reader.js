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

// The reader misses some codes drawn with uneven module widths (the user's own code
// is 280 px wide whatever its module count: about one in seven of them) and reads
// them once redrawn smaller and smoothed; these are the sizes it tries after a miss.
const RESAMPLING = [0.75, 0.6]

/** The image redrawn at `scale` of its size, smoothed, on white. */
async function resampled(file, scale) {
  const url = URL.createObjectURL(file)
  try {
    const image = new Image()
    image.src = url
    await image.decode()
    const canvas = document.createElement('canvas')
    canvas.width = Math.max(1, Math.round(image.naturalWidth * scale))
    canvas.height = Math.max(1, Math.round(image.naturalHeight * scale))
    const context = canvas.getContext('2d')
    context.fillStyle = '#fff'
    context.fillRect(0, 0, canvas.width, canvas.height)
    context.imageSmoothingEnabled = true
    context.imageSmoothingQuality = 'high'
    context.drawImage(image, 0, 0, canvas.width, canvas.height)
    const blob = await new Promise((resolve, reject) =>
      canvas.toBlob((made) => (made ? resolve(made) : reject(new Error('no image'))), 'image/png'),
    )
    return new File([blob], file.name, { type: 'image/png' })
  } finally {
    URL.revokeObjectURL(url)
  }
}

/** The text of the code in an image file, drawn into the hidden reader element. */
export async function readImageCode(file, Reader = Html5Qrcode) {
  const reader = createReader(IMAGE_READER_ID, Reader)
  try {
    let missed
    try {
      return await reader.scanFile(file, true)
    } catch (error) {
      missed = error
    }
    for (const scale of RESAMPLING) {
      try {
        return await reader.scanFile(await resampled(file, scale), true)
      } catch {
        // The next size, or the first failure.
      }
    }
    throw missed
  } finally {
    try {
      reader.clear()
    } catch {
      // Nothing was drawn.
    }
  }
}
