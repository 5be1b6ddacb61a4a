// The relay list document ("/origins.json" on the maker's web host) and the rules of a
// relay address, "host:port".
import { WEB_ORIGIN } from '../config.js'

export const ORIGINS_URL = `${WEB_ORIGIN}/origins.json`
const DOWNLOAD_LIMIT_MS = 5000

const ADDRESS = /^([^:/\s]+):([0-9]+)$/
const IPV4_CANDIDATE = /^[0-9.]+$/
const IPV4_PART = /^(0|[1-9][0-9]{0,2})$/
const DNS_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/

function fail(text) {
  throw new Error(text)
}

function validIpv4(host) {
  const parts = host.split('.')
  return parts.length === 4 && parts.every((part) => IPV4_PART.test(part) && Number(part) <= 255)
}

function validDnsName(host) {
  return host.length <= 253 && host.split('.').every((label) => DNS_LABEL.test(label))
}

export function normalizeOrigin(address) {
  if (typeof address !== 'string') fail('Origin must be a host:port string')
  const match = ADDRESS.exec(address.trim())
  if (!match) fail('Origin must use DNS or IPv4 host:port, without a URL scheme')
  const host = match[1].toLowerCase()
  const port = Number(match[2])
  if (port < 1 || port > 65535) fail('Invalid origin port')
  if (IPV4_CANDIDATE.test(host)) {
    if (!validIpv4(host)) fail('Invalid origin IPv4 address')
  } else if (!validDnsName(host)) {
    fail('Invalid origin hostname')
  }
  return `${host}:${port}`
}

export function normalizeOrigins(list, emptyAllowed) {
  if (!Array.isArray(list) || (list.length === 0 && !emptyAllowed)) {
    fail('Origins must be a nonempty array')
  }
  const seen = new Set()
  for (const address of list) seen.add(normalizeOrigin(address))
  return [...seen]
}

/** Validates a parsed document as an `originsManifest`. */
export function parseOriginsManifest(value) {
  if (value === null || typeof value !== 'object') fail('Invalid origins manifest')
  if (value.schemaVersion !== 1 || value.network !== 'mainnet') {
    fail('Unsupported origins schema or network')
  }
  return { schemaVersion: 1, network: 'mainnet', origins: normalizeOrigins(value.origins, false) }
}

export async function fetchOriginsManifest(url = ORIGINS_URL, fetchImpl = fetch) {
  const controller = new AbortController()
  let timedOut = false
  const timer = setTimeout(() => {
    timedOut = true
    controller.abort()
  }, DOWNLOAD_LIMIT_MS)
  try {
    const response = await fetchImpl(url, {
      method: 'GET',
      credentials: 'omit',
      cache: 'no-cache',
      signal: controller.signal,
    })
    if (response.status < 200 || response.status > 299) {
      fail(`Origins endpoint returned HTTP ${response.status}`)
    }
    const manifest = parseOriginsManifest(await response.json())
    if (timedOut) fail('Origins download timed out after 5 seconds')
    return manifest
  } catch (error) {
    if (timedOut) throw new Error('Origins download timed out after 5 seconds')
    throw error
  } finally {
    clearTimeout(timer)
  }
}
