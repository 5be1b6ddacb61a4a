import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  compatibilityVerdict,
  deviceChannel,
  replacesPolicy,
} from '../../src/compatibility/verdict.js'
import {
  POLICY_TOO_LARGE,
  POLICY_UNAVAILABLE,
  POLICY_URL,
  fetchPolicyDocument,
} from '../../src/compatibility/fetchPolicy.js'
import { policyDocument, samplePolicy } from '../support/policy-signing.js'

const NOW = Date.UTC(2026, 0, 15, 12)
const AT = NOW + 10 * 86_400_000

function policyWith(entry, { expiresAt = NOW + 30 * 86_400_000, channel = 'desktop' } = {}) {
  return { issuedAt: NOW - 1000, expiresAt, channels: { [channel]: entry } }
}

describe('the verdict', () => {
  const plain = { latestVersion: '0.5.0', minimumSupported: '0.3.0' }
  const retiring = { ...plain, retirement: { minimumVersion: '0.4.0', at: AT } }
  const verdict = (policy, runningVersion = '0.3.0', now = NOW, channel = 'desktop') =>
    compatibilityVerdict({ policy, runningVersion, now, channel })

  it.each([
    ['no policy', null, '0.3.0', NOW, null],
    ['an expired policy', policyWith(plain, { expiresAt: NOW }), '0.3.0', NOW, null],
    ['a running version that is not one', policyWith(plain), '0.3', NOW, null],
    ['an empty running version', policyWith(plain), '', NOW, null],
    ['no entry for the channel', policyWith(plain, { channel: 'android' }), '0.3.0', NOW, null],
    ['the latest version', policyWith(plain), '0.5.0', NOW, null],
    ['a version above the latest', policyWith(plain), '0.6.0', NOW, null],
    ['a version below the latest', policyWith(plain), '0.3.0', NOW, { kind: 'available', latestVersion: '0.5.0' }],
    ['a version below the minimum', policyWith({ latestVersion: '0.5.0', minimumSupported: '0.4.0' }), '0.3.0', NOW, { kind: 'unsupported', latestVersion: '0.5.0' }],
    ['below the minimum with a retirement set', policyWith({ latestVersion: '0.6.0', minimumSupported: '0.4.0', retirement: { minimumVersion: '0.5.0', at: AT } }), '0.3.0', NOW, { kind: 'unsupported', latestVersion: '0.6.0' }],
    ['below the retirement before its date', policyWith(retiring), '0.3.0', NOW, { kind: 'ending', latestVersion: '0.5.0', at: AT }],
    ['below the retirement a moment before', policyWith(retiring), '0.3.9', AT - 1, { kind: 'ending', latestVersion: '0.5.0', at: AT }],
    ['below the retirement at its date', policyWith(retiring), '0.3.0', AT, { kind: 'available', latestVersion: '0.5.0' }],
    ['at the retirement version', policyWith(retiring), '0.4.0', NOW, { kind: 'available', latestVersion: '0.5.0' }],
    ['past the retirement, latest', policyWith({ ...retiring, latestVersion: '0.4.0' }), '0.3.0', AT + 1, { kind: 'available', latestVersion: '0.4.0' }],
  ])('%s', (name, policy, running, now, expected) => {
    expect(verdict(policy, running, now)).toEqual(expected)
  })

  it('an ending that reaches its date with the latest version running shows nothing', () => {
    const policy = policyWith({
      latestVersion: '0.3.0',
      minimumSupported: '0.2.0',
      retirement: { minimumVersion: '0.3.0', at: AT },
    })
    expect(verdict(policy, '0.2.5', AT - 1)?.kind).toBe('ending')
    expect(verdict(policy, '0.3.0', AT - 1)).toBeNull()
    expect(verdict(policy, '0.2.5', AT)?.kind).toBe('available')
  })
})

describe('the channel of the device', () => {
  const desktopAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)'
  it.each([
    [desktopAgent, 'Linux x86_64', 0, 'desktop'],
    ['Mozilla/5.0 (Linux; android 14; Pixel 8)', 'Linux armv8l', 5, 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone', 5, 'ios'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'iPad', 5, 'ios'],
    ['Mozilla/5.0 (iPod touch; CPU iPhone OS 15_0)', 'iPod', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 1, 'desktop'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 0, 'desktop'],
  ])('%s on %s with %i touch points: %s', (userAgent, platform, maxTouchPoints, channel) => {
    expect(deviceChannel({ userAgent, platform, maxTouchPoints })).toBe(channel)
  })
})

describe('replacing the kept policy', () => {
  const kept = { issuedAt: NOW, expiresAt: NOW + 1000 }
  it.each([
    ['nothing kept', null, { issuedAt: NOW - 5, expiresAt: NOW + 1 }, true],
    ['nothing kept, the newcomer expired', null, { issuedAt: NOW - 5, expiresAt: NOW }, false],
    ['issued later', kept, { issuedAt: NOW + 1, expiresAt: NOW + 10 }, true],
    ['issued at the same time', kept, { issuedAt: NOW, expiresAt: NOW + 5000 }, false],
    ['issued earlier', kept, { issuedAt: NOW - 1, expiresAt: NOW + 5000 }, false],
    ['issued later but expired', kept, { issuedAt: NOW + 1, expiresAt: NOW }, false],
  ])('%s: replaces %s', (name, current, candidate, replaces) => {
    expect(replacesPolicy(current, candidate, NOW)).toBe(replaces)
  })
})

/** A response whose body arrives in the given chunks. */
function streamedResponse(chunks, { status = 200 } = {}) {
  const cancelled = { value: false }
  const body = new ReadableStream({
    pull(controller) {
      const chunk = chunks.shift()
      if (chunk) controller.enqueue(chunk)
      else controller.close()
    },
    cancel() {
      cancelled.value = true
    },
  })
  return { response: { ok: status >= 200 && status < 300, status, body }, cancelled }
}

const bytes = (text) => new TextEncoder().encode(text)

describe('fetching the document', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('asks the web host once, without credentials, redirects or a stale cache', async () => {
    const text = policyDocument(samplePolicy(NOW))
    const fetchImpl = vi.fn(async () => streamedResponse([bytes(text.slice(0, 100)), bytes(text.slice(100))]).response)
    expect(await fetchPolicyDocument({ fetchImpl })).toBe(text)
    expect(POLICY_URL).toBe('https://www.vesk.example/compatibility.json')
    expect(fetchImpl).toHaveBeenCalledTimes(1)
    const [url, options] = fetchImpl.mock.calls[0]
    expect(url).toBe(POLICY_URL)
    expect(options).toMatchObject({
      method: 'GET',
      credentials: 'omit',
      redirect: 'error',
      cache: 'no-cache',
    })
    expect(options.signal).toBeInstanceOf(AbortSignal)
  })

  it.each([
    ['a failed status', { ok: false, status: 404, body: streamedResponse([]).response.body }, POLICY_UNAVAILABLE],
    ['a redirect answered as a status', { ok: false, status: 302, body: streamedResponse([]).response.body }, POLICY_UNAVAILABLE],
    ['no body', { ok: true, status: 204, body: null }, POLICY_UNAVAILABLE],
  ])('%s fails', async (name, response, text) => {
    await expect(fetchPolicyDocument({ fetchImpl: async () => response })).rejects.toThrow(text)
  })

  it('a network failure or a refused redirect fails as the browser reports it', async () => {
    const fetchImpl = async () => {
      throw new TypeError('Failed to fetch')
    }
    await expect(fetchPolicyDocument({ fetchImpl })).rejects.toThrow('Failed to fetch')
  })

  it('reads 16,384 bytes, and fails at 16,385 even when the first 16,384 form a document', async () => {
    const text = policyDocument(samplePolicy(NOW)).padEnd(16_384, ' ')
    const exact = streamedResponse([bytes(text.slice(0, 8000)), bytes(text.slice(8000))])
    expect(await fetchPolicyDocument({ fetchImpl: async () => exact.response })).toBe(text)

    const over = streamedResponse([bytes(text.slice(0, 8000)), bytes(text.slice(8000)), bytes(' '), bytes(' ')])
    await expect(fetchPolicyDocument({ fetchImpl: async () => over.response })).rejects.toThrow(POLICY_TOO_LARGE)
    expect(over.cancelled.value).toBe(true)
  })

  it('stops reading a long answer at the first chunk past the limit', async () => {
    const chunks = Array.from({ length: 100 }, () => new Uint8Array(1000).fill(32))
    const long = streamedResponse(chunks)
    await expect(fetchPolicyDocument({ fetchImpl: async () => long.response })).rejects.toThrow(POLICY_TOO_LARGE)
    expect(chunks.length).toBeGreaterThan(80)
    expect(long.cancelled.value).toBe(true)
  })

  it('fails on bytes that are not UTF-8', async () => {
    const { response } = streamedResponse([new Uint8Array([0x7b, 0xc3, 0x28, 0x7d])])
    await expect(fetchPolicyDocument({ fetchImpl: async () => response })).rejects.toThrow()
  })

  /** A fetch that answers only when aborted, with the browser's abort failure. */
  function hangingFetch() {
    const seen = []
    const fetchImpl = (url, { signal }) =>
      new Promise((resolve, reject) => {
        seen.push(signal)
        signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
      })
    return { fetchImpl, seen }
  }

  it('gives up after 5 seconds', async () => {
    vi.useFakeTimers()
    const { fetchImpl, seen } = hangingFetch()
    const fetching = fetchPolicyDocument({ fetchImpl })
    const outcome = fetching.then(() => 'answered', () => 'failed')
    await vi.advanceTimersByTimeAsync(4999)
    expect(seen[0].aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(seen[0].aborted).toBe(true)
    expect(await outcome).toBe('failed')
  })

  it('a body that stalls is given up after 5 seconds too, never taken as complete', async () => {
    vi.useFakeTimers()
    const text = policyDocument(samplePolicy(NOW))
    const body = new ReadableStream({
      start(controller) {
        controller.enqueue(bytes(text.slice(0, 50)))
      },
    })
    const fetching = fetchPolicyDocument({ fetchImpl: async () => ({ ok: true, status: 200, body }) })
    const outcome = fetching.then((answer) => answer, (error) => error.message)
    await vi.advanceTimersByTimeAsync(5000)
    expect(await outcome).toBe('Compatibility policy download aborted')
  })

  it('the caller’s signal aborts it at once', async () => {
    const { fetchImpl, seen } = hangingFetch()
    const caller = new AbortController()
    const fetching = fetchPolicyDocument({ fetchImpl, signal: caller.signal })
    caller.abort()
    await expect(fetching).rejects.toThrow()
    expect(seen[0].aborted).toBe(true)
  })
})
