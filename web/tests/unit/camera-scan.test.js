import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useCameraScan } from '../../src/qr/useCameraScan.js'
import { CAMERA_MESSAGES } from '../../src/qr/cameras.js'
import { settle } from '../support/page.js'

/** A stand-in for Html5Qrcode whose starts the test settles by hand. */
function fakeReaderClass(cameras) {
  const readers = []
  class Reader {
    static getCameras = vi.fn(async () => (typeof cameras === 'function' ? cameras() : cameras))
    constructor(elementId) {
      this.elementId = elementId
      this.isScanning = false
      this.stops = 0
      this.clears = 0
      readers.push(this)
    }
    start(camera, config, onDecoded) {
      this.camera = camera
      this.config = config
      this.decode = onDecoded
      return new Promise((resolve, reject) => {
        this.settle = (error) => {
          if (error) reject(error)
          else {
            this.isScanning = true
            resolve(null)
          }
        }
      })
    }
    async stop() {
      this.stops += 1
      this.isScanning = false
    }
    clear() {
      this.clears += 1
    }
  }
  return { Reader, readers }
}

function scanWith(cameras) {
  const { Reader, readers } = fakeReaderClass(cameras)
  const scanError = ref('')
  const accepted = []
  const scan = useCameraScan({ scanError, onContactCode: (code) => accepted.push(code), Reader })
  return { scan, scanError, accepted, readers, Reader }
}

const CAMERAS = [
  { id: 'front', label: 'Integrated webcam' },
  { id: 'usb', label: 'USB External Camera' },
]
const overconstrained = Object.assign(new Error(''), { name: 'OverconstrainedError' })

describe('starting a camera', () => {
  it('starts the preferred camera by its device id, 10 frames a second, a 220 px box', async () => {
    const { scan, readers } = scanWith(CAMERAS)
    scan.startScan()
    expect(scan.dialogOpen.value).toBe(true)
    expect(scan.state.value).toBe('loading')
    await settle()
    expect(scan.selectedCamera.value).toBe('usb')
    expect(readers).toHaveLength(1)
    expect(readers[0].elementId).toBe('qr-reader')
    expect(readers[0].camera).toEqual({ deviceId: 'usb' })
    expect(readers[0].config).toEqual({ fps: 10, qrbox: { width: 220, height: 220 } })
    readers[0].settle()
    await settle()
    expect(scan.state.value).toBe('active')
  })

  it('after an over-constraint refusal tries once more with free constraints', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { scan, readers, scanError } = scanWith(CAMERAS)
    scan.startScan()
    await settle()
    readers[0].settle(overconstrained)
    await settle()
    expect(readers).toHaveLength(2)
    expect(readers[0].clears).toBe(1)
    expect(readers[0].stops).toBe(0)
    expect(readers[1].config.videoConstraints).toEqual({})
    expect(readers[1].camera).toEqual({ deviceId: 'usb' })
    readers[1].settle(overconstrained)
    await settle()
    expect(readers).toHaveLength(2)
    expect(scan.state.value).toBe('error')
    expect(scanError.value).toBe(CAMERA_MESSAGES.overconstrained)
    expect(warn.mock.calls.map((call) => call[0])).toEqual([
      'Desktop camera start strategy 1 failed:',
      'Desktop camera start strategy 2 failed:',
    ])
    warn.mockRestore()
  })

  it('any other failure is reported at once; "Réessayer" starts the selected camera again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { scan, readers, scanError } = scanWith(CAMERAS)
    scan.startScan()
    await settle()
    readers[0].settle(new DOMException('busy', 'NotReadableError'))
    await settle()
    expect(readers).toHaveLength(1)
    expect(scanError.value).toBe(CAMERA_MESSAGES.busy)
    scan.retry()
    expect(scanError.value).toBe('')
    await settle()
    expect(readers).toHaveLength(2)
    readers[1].settle()
    await settle()
    expect(scan.state.value).toBe('active')
    warn.mockRestore()
  })

  it('without a camera: "Aucune caméra détectée."; "Réessayer" lists the cameras again', async () => {
    const { scan, scanError, Reader } = scanWith([])
    scan.startScan()
    await settle()
    expect(scan.state.value).toBe('error')
    expect(scanError.value).toBe(CAMERA_MESSAGES.missing)
    scan.retry()
    await settle()
    expect(Reader.getCameras).toHaveBeenCalledTimes(2)
  })
})

describe('stopping', () => {
  it('waits for a start in progress and stops each reader once, however often asked', async () => {
    const { scan, readers } = scanWith(CAMERAS)
    scan.startScan()
    await settle()
    const stopping = [scan.stopScan(), scan.stopScan(), scan.dispose()]
    expect(scan.dialogOpen.value).toBe(false)
    expect(scan.state.value).toBe('idle')
    expect(scan.cameras.value).toEqual([])
    readers[0].settle()
    await Promise.all(stopping)
    expect(readers[0].stops).toBe(1)
    expect(readers[0].clears).toBe(1)
    expect(scan.state.value).toBe('idle')
  })

  it('a camera list that arrives after the scan was cancelled starts nothing', async () => {
    let answer
    const { scan, readers } = scanWith(() => new Promise((resolve) => (answer = resolve)))
    scan.startScan()
    await settle()
    await scan.stopScan()
    answer(CAMERAS)
    await settle()
    expect(readers).toHaveLength(0)
    expect(scan.state.value).toBe('idle')
  })

  it('a new start waits until the earlier reader has stopped', async () => {
    const { scan, readers } = scanWith(CAMERAS)
    scan.startScan()
    await settle()
    readers[0].settle()
    await settle()
    let release
    readers[0].stop = () => new Promise((resolve) => (release = resolve))
    scan.selectedCamera.value = 'front'
    scan.restartSelected()
    await settle()
    expect(readers).toHaveLength(1)
    release()
    await settle()
    expect(readers).toHaveLength(2)
    expect(readers[1].camera).toEqual({ deviceId: 'front' })
  })
})

describe('decoding', () => {
  it('a foreign code keeps scanning; a contact code is handed on and stops the scan', async () => {
    const { scan, readers, scanError, accepted } = scanWith(CAMERAS)
    scan.startScan()
    await settle()
    readers[0].settle()
    await settle()
    readers[0].decode('hello')
    expect(scanError.value).toBe('QR code invalide')
    readers[0].decode('{"identity":"I"}')
    expect(scan.state.value).toBe('active')
    readers[0].decode('{"identity":"I","encryption":"E","name":"Ana"}')
    readers[0].decode('{"identity":"J","encryption":"F"}')
    await settle()
    expect(accepted).toEqual([{ identity: 'I', encryption: 'E', name: 'Ana' }])
    expect(scan.dialogOpen.value).toBe(false)
    expect(scanError.value).toBe('')
    expect(readers[0].stops).toBe(1)
  })
})
