import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  ORIGINS_URL,
  fetchOriginsManifest,
  normalizeOrigin,
  normalizeOrigins,
  parseOriginsManifest,
} from '../../src/relays/origins.js'

const SCHEME = 'Origin must use DNS or IPv4 host:port, without a URL scheme'
const IPV4 = 'Invalid origin IPv4 address'
const HOSTNAME = 'Invalid origin hostname'
const PORT = 'Invalid origin port'

describe('normalizeOrigin', () => {
  it.each([
    ['  Relay-One:0443 ', 'relay-one:443'],
    ['10.0.0.1:80', '10.0.0.1:80'],
    ['0.0.0.0:1', '0.0.0.0:1'],
    ['255.255.255.255:65535', '255.255.255.255:65535'],
    ['relay.example.org:41234', 'relay.example.org:41234'],
    ['a1-b.c:9', 'a1-b.c:9'],
    [`${'a'.repeat(63)}.b:1`, `${'a'.repeat(63)}.b:1`],
  ])('%j is %j', (input, expected) => {
    expect(normalizeOrigin(input)).toBe(expected)
  })

  it.each([
    [42, 'Origin must be a host:port string'],
    [null, 'Origin must be a host:port string'],
    ['https://relay:443', SCHEME],
    ['relay', SCHEME],
    ['relay:', SCHEME],
    ['relay:80/path', SCHEME],
    ['re lay:80', SCHEME],
    ['[::1]:80', SCHEME],
    ['::1:80', SCHEME],
    ['relay:8a', SCHEME],
    ['', SCHEME],
    ['relay:0', PORT],
    ['relay:65536', PORT],
    ['relay:99999999999999999999', PORT],
    ['10.0.0.01:80', IPV4],
    ['256.1.1.1:80', IPV4],
    ['1.2.3:80', IPV4],
    ['1.2.3.4.5:80', IPV4],
    ['123:80', IPV4],
    ['1..2.3:80', IPV4],
    ['-relay:80', HOSTNAME],
    ['relay-:80', HOSTNAME],
    ['relay..one:80', HOSTNAME],
    ['.relay:80', HOSTNAME],
    ['relay.:80', HOSTNAME],
    ['re_lay:80', HOSTNAME],
    [`${'a'.repeat(64)}:80`, HOSTNAME],
    [`${'abc.'.repeat(63)}ab:80`, HOSTNAME],
  ])('%j fails with %j', (input, text) => {
    expect(() => normalizeOrigin(input)).toThrow(new Error(text))
  })
})

describe('normalizeOrigins', () => {
  it('keeps the first of duplicates, in order', () => {
    expect(normalizeOrigins(['B:1', 'a:2', 'b:0001', ' A:2'], false)).toEqual(['b:1', 'a:2'])
  })

  it('allows an empty list only when asked', () => {
    expect(normalizeOrigins([], true)).toEqual([])
    expect(() => normalizeOrigins([], false)).toThrow('Origins must be a nonempty array')
    expect(() => normalizeOrigins('a:1', true)).toThrow('Origins must be a nonempty array')
  })

  it('ends at the first malformed address', () => {
    expect(() => normalizeOrigins(['a:1', '', 'relay:0'], true)).toThrow(SCHEME)
  })
})

describe('parseOriginsManifest', () => {
  const manifest = (fields) => ({ schemaVersion: 1, network: 'mainnet', ...fields })

  it.each([
    [null, 'Invalid origins manifest'],
    [1, 'Invalid origins manifest'],
    ['{}', 'Invalid origins manifest'],
    [true, 'Invalid origins manifest'],
    [['a:1'], 'Unsupported origins schema or network'],
    [manifest({ schemaVersion: '1', origins: ['a:1'] }), 'Unsupported origins schema or network'],
    [manifest({ schemaVersion: 2, origins: ['a:1'] }), 'Unsupported origins schema or network'],
    [manifest({ network: 'testnet', origins: ['a:1'] }), 'Unsupported origins schema or network'],
    [manifest({}), 'Origins must be a nonempty array'],
    [manifest({ origins: [] }), 'Origins must be a nonempty array'],
    [manifest({ origins: { a: 1 } }), 'Origins must be a nonempty array'],
    [manifest({ origins: [7] }), 'Origin must be a host:port string'],
    [manifest({ origins: ['https://a:1'] }), SCHEME],
  ])('%j fails with %j', (value, text) => {
    expect(() => parseOriginsManifest(value)).toThrow(new Error(text))
  })

  it('rebuilds the document with its three members and normalised addresses', () => {
    const value = manifest({ origins: ['Relay-One:80', 'relay-one:0080'], extra: true })
    expect(parseOriginsManifest(value)).toEqual({
      schemaVersion: 1,
      network: 'mainnet',
      origins: ['relay-one:80'],
    })
  })
})

describe('fetchOriginsManifest', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  const json = (status, body) => ({ status, json: async () => body })

  it('asks the www host without credentials and revalidating the cache', async () => {
    const fetchImpl = vi.fn(async () => json(200, { schemaVersion: 1, network: 'mainnet', origins: ['A:1'] }))
    const result = await fetchOriginsManifest(undefined, fetchImpl)
    expect(result.origins).toEqual(['a:1'])
    expect(ORIGINS_URL).toMatch(/^https:\/\/www\.[^/]+\/origins\.json$/)
    const [url, init] = fetchImpl.mock.calls[0]
    expect(url).toBe(ORIGINS_URL)
    expect(init).toMatchObject({ method: 'GET', credentials: 'omit', cache: 'no-cache' })
    expect(init.signal).toBeInstanceOf(AbortSignal)
  })

  it('fails with the status outside 200-299', async () => {
    await expect(fetchOriginsManifest(undefined, async () => json(404, null))).rejects.toThrow(
      'Origins endpoint returned HTTP 404',
    )
  })

  it('passes parse and validation errors on', async () => {
    const broken = { status: 200, json: async () => JSON.parse('{') }
    await expect(fetchOriginsManifest(undefined, async () => broken)).rejects.toThrow(SyntaxError)
    await expect(fetchOriginsManifest(undefined, async () => json(200, 5))).rejects.toThrow(
      'Invalid origins manifest',
    )
  })

  it('a body still missing after 5 seconds times out, the request aborted', async () => {
    vi.useFakeTimers()
    let signal
    const fetchImpl = async (url, init) => {
      signal = init.signal
      return {
        status: 200,
        json: () =>
          new Promise((resolve, reject) => {
            const late = setTimeout(() => resolve({}), 6000)
            init.signal.addEventListener('abort', () => {
              clearTimeout(late)
              reject(new DOMException('aborted', 'AbortError'))
            })
          }),
      }
    }
    const download = fetchOriginsManifest(undefined, fetchImpl)
    const outcome = expect(download).rejects.toThrow('Origins download timed out after 5 seconds')
    await vi.advanceTimersByTimeAsync(4999)
    expect(signal.aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await outcome
    expect(signal.aborted).toBe(true)
  })

  it('stops its timer once done', async () => {
    vi.useFakeTimers()
    await fetchOriginsManifest(undefined, async () =>
      json(200, { schemaVersion: 1, network: 'mainnet', origins: ['a:1'] }),
    )
    expect(vi.getTimerCount()).toBe(0)
  })
})
