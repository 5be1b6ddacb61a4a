// Downloads the signed compatibility policy document from the maker's web host: no
// credentials, no redirects, no cache reuse without revalidation, 5 seconds at most and
// never more than 16,384 bytes.
import { WEB_ORIGIN } from '../config.js'
import { POLICY_SIZE_LIMIT } from './policy.js'

export const POLICY_URL = `${WEB_ORIGIN}/compatibility.json`
export const POLICY_FETCH_LIMIT_MS = 5000

export const POLICY_UNAVAILABLE = 'Compatibility policy unavailable'
export const POLICY_TOO_LARGE = 'Compatibility policy too large'
const POLICY_ABORTED = 'Compatibility policy download aborted'

async function readLimited(body, signal) {
  const reader = body.getReader()
  const cancel = () => reader.cancel().catch(() => {})
  signal.addEventListener('abort', cancel)
  const chunks = []
  let length = 0
  try {
    for (;;) {
      const { done, value } = await reader.read()
      // A cancelled read ends like a finished one: never take it for the whole document.
      if (signal.aborted) throw new Error(POLICY_ABORTED)
      if (done) break
      length += value.byteLength
      if (length > POLICY_SIZE_LIMIT) {
        cancel()
        throw new Error(POLICY_TOO_LARGE)
      }
      chunks.push(value)
    }
  } finally {
    signal.removeEventListener('abort', cancel)
  }
  const bytes = new Uint8Array(length)
  let offset = 0
  for (const chunk of chunks) {
    bytes.set(chunk, offset)
    offset += chunk.byteLength
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
}

/**
 * The document's text. `signal` aborts it early (the banner going away); it is also
 * aborted after 5 seconds. Fails with an Error whatever went wrong.
 */
export async function fetchPolicyDocument({ signal, fetchImpl = fetch, url = POLICY_URL } = {}) {
  const controller = new AbortController()
  const abort = () => controller.abort()
  const timer = setTimeout(abort, POLICY_FETCH_LIMIT_MS)
  if (signal?.aborted) abort()
  signal?.addEventListener('abort', abort)
  try {
    const response = await fetchImpl(url, {
      method: 'GET',
      credentials: 'omit',
      redirect: 'error',
      cache: 'no-cache',
      signal: controller.signal,
    })
    if (!response.ok || !response.body) throw new Error(POLICY_UNAVAILABLE)
    return await readLimited(response.body, controller.signal)
  } finally {
    clearTimeout(timer)
    signal?.removeEventListener('abort', abort)
  }
}
