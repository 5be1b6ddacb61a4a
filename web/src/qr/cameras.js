// Cameras for reading contact codes: their names, the one to use first, and what to
// tell the user when one cannot be started.
const PREFERRED = /back|rear|environment|external|arrière|arriere|externe/i

export const CAMERA_MESSAGES = {
  denied:
    'Accès à la caméra refusé. Autorisez Vesk à utiliser votre webcam dans les réglages système, puis réessayez.',
  missing: 'Aucune caméra détectée.',
  busy: 'La caméra est déjà utilisée par une autre application ou ne peut pas être ouverte.',
  unsupported: 'La capture caméra n’est pas disponible dans cette version de l’application.',
  overconstrained:
    'La caméra sélectionnée ne prend pas en charge les réglages demandés. Essayez une autre caméra.',
  otherPrefix: 'Impossible de démarrer la caméra : ',
}

export function cameraLabel(camera, index) {
  const label = camera.label.trim()
  return label === '' ? `Caméra ${index + 1}` : label
}

/** The first camera whose label names a rear or external one, else the first; or null. */
export function preferredCamera(cameras) {
  return cameras.find((camera) => PREFERRED.test(camera.label)) ?? cameras[0] ?? null
}

export function noCameraError() {
  return new DOMException('No cameras found', 'NotFoundError')
}

/** The name of an exception of the web platform; other failures have none. */
function platformName(error) {
  if (error instanceof DOMException) return error.name
  if (typeof OverconstrainedError !== 'undefined' && error instanceof OverconstrainedError) {
    return error.name
  }
  return ''
}

const messageOf = (error) =>
  typeof error?.message === 'string' ? error.message : String(error)

export function isOverconstrained(error) {
  if (error?.name === 'OverconstrainedError') return true
  return /overconstrained|invalid constraint/i.test(messageOf(error))
}

/** The conditions in the order they are tested; the first that holds names the message. */
const RULES = [
  ['denied', 'NotAllowedError', /permission|notallowed|denied|refus/i],
  ['missing', 'NotFoundError', /no cameras? found|notfound/i],
  ['busy', 'NotReadableError', /notreadable|could not start|already in use|occup/i],
  ['unsupported', null, /mediadevices not supported|camera streaming not supported/i],
]

export function cameraMessage(error) {
  const name = platformName(error)
  const message = messageOf(error)
  for (const [kind, expectedName, pattern] of RULES) {
    if ((expectedName && name === expectedName) || pattern.test(message)) {
      return CAMERA_MESSAGES[kind]
    }
  }
  if (isOverconstrained(error)) return CAMERA_MESSAGES.overconstrained
  return CAMERA_MESSAGES.otherPrefix + message
}
