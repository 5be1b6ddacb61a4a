import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import CompatibilityBanner from '../../src/components/frame/CompatibilityBanner.vue'
import { POLICY_STORAGE_KEY } from '../../src/compatibility/policy.js'
import { fakeShellInPage, settle } from '../support/page.js'
import { DAY_MS, makePolicyKey, policyDocument, samplePolicy } from '../support/policy-signing.js'

// The interface is built with the tests' key.
vi.mock('../../src/config.js', async (importOriginal) => {
  const { testPolicyKey } = await import('../support/policy-signing.js')
  return { ...(await importOriginal()), COMPATIBILITY_PUBLIC_KEY: testPolicyKey.publicKeyText }
})

const NOW = Date.UTC(2026, 4, 10, 8)
const MINUTE = 60_000
const HOUR = 60 * MINUTE
const UNSUPPORTED =
  'Cette version de Vesk n’est plus prise en charge. La réception peut ne plus fonctionner sur certains relais.'

const desktop = (entry) => samplePolicy(NOW, { desktop: entry })
const unsupported = desktop({ latestVersion: '0.4.0', minimumSupported: '0.4.0' })
const available = desktop({ latestVersion: '0.3.2', minimumSupported: '0.2.0' })
const ending = (at) =>
  desktop({ latestVersion: '0.5.0', minimumSupported: '0.2.0', retirement: { minimumVersion: '0.4.0', at } })

/** The web host: answers the queued documents in turn, or fails when none is left. */
function webHost() {
  const answers = []
  const requests = []
  const fetchImpl = vi.fn((url, options) => {
    requests.push({ url, options })
    const answer = answers.shift()
    if (answer === undefined) return Promise.reject(new TypeError('Failed to fetch'))
    if (answer === 'hang') {
      return new Promise((resolve, reject) => {
        options.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
      })
    }
    return Promise.resolve(new Response(answer, { status: 200 }))
  })
  vi.stubGlobal('fetch', fetchImpl)
  return { answers, requests, serve: (...texts) => answers.push(...texts) }
}

let fake
let host
let wrapper
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(NOW)
  fake = fakeShellInPage()
  host = webHost()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

async function mountBanner(props = { canCheckDesktopUpdate: true }) {
  wrapper = mount(CompatibilityBanner, { props })
  await settle()
  return wrapper
}

const shown = () => (wrapper.find('aside').exists() ? wrapper.get('aside p[role="status"]').text() : null)

async function after(ms) {
  vi.advanceTimersByTime(ms)
  await settle()
}

describe('what the banner says', () => {
  it.each([
    ['below the minimum', unsupported, UNSUPPORTED],
    ['below the latest', available, 'Vesk 0.3.2 est disponible.'],
    ['the latest', desktop({ latestVersion: '0.3.0', minimumSupported: '0.3.0' }), null],
    ['no desktop entry', samplePolicy(NOW, { desktop: undefined, android: { latestVersion: '9.0.0', minimumSupported: '9.0.0' } }), null],
    [
      'a retirement ahead',
      ending(Date.UTC(2026, 5, 1, 23, 30)),
      'La fin de prise en charge de cette version de Vesk est prévue pour le 1 juin 2026.',
    ],
  ])('%s', async (name, policy, text) => {
    host.serve(policyDocument(JSON.parse(JSON.stringify(policy))))
    await mountBanner()
    expect(shown()).toBe(text)
    if (text) {
      const aside = wrapper.get('aside')
      expect(aside.attributes('aria-label')).toBe('Compatibilité de votre version')
      expect(aside.classes()).toContain('origins-notice')
      expect(wrapper.get('button').text()).toBe('Vérifier la mise à jour')
      expect(wrapper.get('button').classes()).toEqual(['ui-button', 'secondary'])
    }
  })

  it('the date is the day in UTC, whatever the time of day', async () => {
    host.serve(policyDocument(ending(Date.UTC(2026, 11, 31, 23, 59, 59))))
    await mountBanner()
    expect(shown()).toContain('prévue pour le 31 décembre 2026.')
  })

  it('an ending turns into an offer at the first tick past its date', async () => {
    const at = NOW + 90 * MINUTE
    host.serve(policyDocument(ending(at)))
    await mountBanner()
    expect(shown()).toMatch(/^La fin de prise en charge/)
    await after(89 * MINUTE)
    expect(shown()).toMatch(/^La fin de prise en charge/)
    await after(MINUTE)
    expect(shown()).toBe('Vesk 0.5.0 est disponible.')
  })

  it('an expired policy shows nothing, at the next tick', async () => {
    const policy = { ...unsupported, expiresAt: NOW + 2 * MINUTE }
    host.serve(policyDocument(policy))
    await mountBanner()
    expect(shown()).toBe(UNSUPPORTED)
    await after(2 * MINUTE)
    expect(shown()).toBeNull()
  })
})

describe('the kept policy', () => {
  it('is written to local storage as fetched and used at the next start before any answer', async () => {
    const text = policyDocument(unsupported)
    host.serve(text)
    await mountBanner()
    expect(window.localStorage.getItem(POLICY_STORAGE_KEY)).toBe(text)
    wrapper.unmount()

    await mountBanner()
    expect(host.requests).toHaveLength(2)
    expect(shown()).toBe(UNSUPPORTED)
  })

  it('a stored copy that does not verify is not used', async () => {
    const stranger = makePolicyKey()
    window.localStorage.setItem(POLICY_STORAGE_KEY, policyDocument(unsupported, { key: stranger }))
    await mountBanner()
    expect(shown()).toBeNull()
  })

  it('a stored copy that verifies is checked again against the clock', async () => {
    window.localStorage.setItem(POLICY_STORAGE_KEY, policyDocument(samplePolicy(NOW + 10 * MINUTE)))
    await mountBanner()
    expect(shown()).toBeNull()
  })

  it.each([
    ['the same issuedAt does not replace it', NOW, UNSUPPORTED],
    ['an earlier issuedAt does not replace it', NOW - 1, UNSUPPORTED],
    ['a later issuedAt replaces it', NOW + 1, 'Vesk 0.3.2 est disponible.'],
  ])('%s', async (name, issuedAt, text) => {
    const kept = policyDocument(unsupported)
    window.localStorage.setItem(POLICY_STORAGE_KEY, kept)
    const newcomer = policyDocument({ ...available, issuedAt, expiresAt: issuedAt + DAY_MS })
    host.serve(newcomer)
    await mountBanner()
    expect(host.requests).toHaveLength(1)
    expect(shown()).toBe(text)
    expect(window.localStorage.getItem(POLICY_STORAGE_KEY)).toBe(text === UNSUPPORTED ? kept : newcomer)
  })

  it('a fetched document that does not verify leaves the kept one', async () => {
    const kept = policyDocument(unsupported)
    window.localStorage.setItem(POLICY_STORAGE_KEY, kept)
    host.serve(policyDocument({ ...available, issuedAt: NOW + 1 }).replace('"signature":"', '"signature":"A'))
    await mountBanner()
    expect(shown()).toBe(UNSUPPORTED)
    expect(window.localStorage.getItem(POLICY_STORAGE_KEY)).toBe(kept)
  })
})

describe('the banner’s life', () => {
  it('asks the version first; without it nothing is fetched or shown', async () => {
    fake.fail('plugin:app|version', 'not allowed: app.version')
    window.localStorage.setItem(POLICY_STORAGE_KEY, policyDocument(unsupported))
    await mountBanner()
    await after(7 * HOUR)
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(host.requests).toHaveLength(0)
    expect(shown()).toBeNull()
  })

  it('a running version that is not one shows nothing', async () => {
    fake.host.version = '0.3.0-dev'
    host.serve(policyDocument(unsupported))
    await mountBanner()
    expect(shown()).toBeNull()
  })

  it('fetches at start, then at most once in 6 hours, on a tick or a focus', async () => {
    await mountBanner()
    expect(host.requests).toHaveLength(1)
    expect(host.requests[0].url).toBe('https://www.vesk.example/compatibility.json')
    window.dispatchEvent(new Event('focus'))
    await after(6 * HOUR - MINUTE)
    expect(host.requests).toHaveLength(1)

    await after(MINUTE)
    expect(host.requests).toHaveLength(2)
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(host.requests).toHaveLength(2)

    // Ticks run every minute: 6 hours and 30 seconds later a focus comes first.
    await after(6 * HOUR - 30_000)
    expect(host.requests).toHaveLength(2)
    vi.setSystemTime(Date.now() + 30_000)
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(host.requests).toHaveLength(3)
  })

  it('starts no fetch while one is in flight, and unmounting aborts it and stops the ticks', async () => {
    host.serve('hang', 'hang')
    await mountBanner()
    await after(6 * HOUR)
    expect(host.requests).toHaveLength(1)
    const { signal } = host.requests[0].options
    expect(signal.aborted).toBe(false)
    wrapper.unmount()
    wrapper = null
    expect(signal.aborted).toBe(true)
    await after(12 * HOUR)
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(host.requests).toHaveLength(1)
  })

  it('a document that arrives after unmounting is not kept', async () => {
    let answer
    vi.stubGlobal('fetch', vi.fn(() => new Promise((resolve) => (answer = resolve))))
    await mountBanner()
    wrapper.unmount()
    wrapper = null
    answer(new Response(policyDocument(unsupported)))
    await settle()
    expect(window.localStorage.getItem(POLICY_STORAGE_KEY)).toBeNull()
  })
})

describe('the button', () => {
  beforeEach(() => {
    host.serve(policyDocument(available))
  })

  it('asks for a desktop update check when the updater can run one', async () => {
    await mountBanner({ canCheckDesktopUpdate: true })
    await wrapper.get('button').trigger('click')
    expect(wrapper.emitted('checkDesktopUpdate')).toEqual([[]])
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0)
  })

  it('otherwise opens the download page', async () => {
    await mountBanner({ canCheckDesktopUpdate: false })
    const button = wrapper.get('button')
    expect(button.text()).toBe('Voir où mettre à jour')
    await button.trigger('click')
    await settle()
    expect(fake.host.openedUrls).toEqual(['https://www.vesk.example/fr/download'])
    expect(wrapper.emitted('checkDesktopUpdate')).toBeUndefined()
    expect(wrapper.findAll('p[role="status"]')).toHaveLength(1)
  })

  it('on a phone it opens the download page even beside a desktop updater', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; Android 14)')
    host.answers.length = 0
    host.serve(policyDocument(samplePolicy(NOW, { android: { latestVersion: '0.4.0', minimumSupported: '0.2.0' } })))
    await mountBanner({ canCheckDesktopUpdate: true })
    expect(shown()).toBe('Vesk 0.4.0 est disponible.')
    await wrapper.get('button').trigger('click')
    await settle()
    expect(fake.host.openedUrls).toEqual(['https://www.vesk.example/fr/download'])
    vi.restoreAllMocks()
  })

  it('says where to find updates when the link cannot be opened, until the next press', async () => {
    fake.fail('plugin:opener|open_url', 'not allowed: opener.open_url', 1)
    await mountBanner({ canCheckDesktopUpdate: false })
    await wrapper.get('button').trigger('click')
    await settle()
    const statuses = () => wrapper.findAll('p[role="status"]').map((p) => p.text())
    expect(statuses()).toEqual([
      'Vesk 0.3.2 est disponible.',
      'Impossible d’ouvrir le lien. Retrouvez les mises à jour sur vesk.example.',
    ])
    await wrapper.get('button').trigger('click')
    await settle()
    expect(statuses()).toEqual(['Vesk 0.3.2 est disponible.'])
  })
})
