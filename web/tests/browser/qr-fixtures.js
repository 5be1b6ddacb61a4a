// QR codes for the reading tests: PNG files made with qrcode, and a video for Chromium's
// fake camera (raw YUV 4:2:0 frames, "y4m"), drawn from the same code's modules.
import { writeFileSync } from 'node:fs'
import QRCode from 'qrcode'

export const qrPng = (text) => QRCode.toBuffer(text, { type: 'png', scale: 10, margin: 4 })

const DARK = 16
const LIGHT = 235

/** Writes a looping video of the code, centred on a light frame; answers `path`. */
export function writeQrVideo(path, text, { width = 640, height = 480, frames = 10, scale = 5 } = {}) {
  const { modules } = QRCode.create(text)
  const margin = 4
  const side = (modules.size + 2 * margin) * scale
  if (side > width || side > height) throw new Error('the code does not fit the frame')
  const luma = Buffer.alloc(width * height, LIGHT)
  const left = Math.floor((width - side) / 2) + margin * scale
  const top = Math.floor((height - side) / 2) + margin * scale
  for (let row = 0; row < modules.size; row += 1) {
    for (let column = 0; column < modules.size; column += 1) {
      if (!modules.get(row, column)) continue
      for (let y = 0; y < scale; y += 1) {
        const start = (top + row * scale + y) * width + left + column * scale
        luma.fill(DARK, start, start + scale)
      }
    }
  }
  const chroma = Buffer.alloc((width * height) / 2, 128)
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma])
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F10:1 Ip A1:1 C420\n`)
  writeFileSync(path, Buffer.concat([header, ...Array(frames).fill(frame)]))
  return path
}
