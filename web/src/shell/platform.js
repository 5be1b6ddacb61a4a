// Whether the page runs in the desktop application: inside the shell, on a user agent
// that is not a phone's or a tablet's.
import { shellPresent } from './adapter.js'

const MOBILE = /android|iphone|ipad|ipod/i

export function desktopShell() {
  return shellPresent() && !MOBILE.test(navigator.userAgent)
}
