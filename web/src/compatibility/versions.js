// Versions of the compatibility policy: three dot-separated decimal numbers, each "0" or
// one to eight digits without a leading zero (1.2.3, 0.3.0; not 01.2.3, 1.2 or 1.2.3-beta).
const VERSION = /^(0|[1-9][0-9]{0,7})\.(0|[1-9][0-9]{0,7})\.(0|[1-9][0-9]{0,7})$/

export function isVersion(value) {
  return typeof value === 'string' && VERSION.test(value)
}

/** Negative, zero or positive as `a` is lower than, equal to or higher than `b` (both valid). */
export function compareVersions(a, b) {
  const left = a.split('.').map(Number)
  const right = b.split('.').map(Number)
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] - right[i]
  }
  return 0
}
