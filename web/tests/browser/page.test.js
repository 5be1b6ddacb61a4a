import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  ORIGIN,
  contentSecurityPolicy,
  expectCleanPage,
  launchChromium,
  openPage,
  readDist,
} from './harness.js'

let browser
beforeAll(async () => {
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
})

const BUNDLE = '/assets/index-CPlqmKAf.js'

describe('the built page', () => {
  it('loads under the policy with no violation and starts on the host', async () => {
    const opened = await openPage(browser)
    const { page } = opened
    const response = await page.goto(`${ORIGIN}/index.html`)
    const policy = response.headers()['content-security-policy']
    expect(policy).toBe(contentSecurityPolicy())
    expect(policy.split('; ')).toHaveLength(5)
    await page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    expect(await page.title()).toBe('Vesk')
    const commands = await page.evaluate(() => window.__veskFake.calls.map((c) => c.key))
    expect(commands.slice(0, 5)).toEqual([
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'native_repository:migrationStatus',
    ])
    expect(await page.evaluate(() => location.origin)).toBe(ORIGIN)
    await expectCleanPage(opened, expect)
    await opened.close()
  })

  it('the harness sees an unhashed inline script and a static style attribute', async () => {
    const page = readDist('/index.html')
      .toString()
      .replace('<div id="app"></div>', '<div id="app"></div><p style="color: red">x</p><script>window.ran = 1</script>')
    const opened = await openPage(browser, { overrides: { '/index.html': page } })
    await opened.page.goto(`${ORIGIN}/`)
    await opened.page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    const directives = (await opened.violations()).map((v) => v.directive).sort()
    expect(directives).toEqual(['script-src-elem', 'style-src-attr'])
    expect(opened.problems.filter((p) => p.startsWith('console error:'))).toHaveLength(2)
    expect(await opened.page.evaluate(() => window.ran)).toBeUndefined()
    await opened.close()
  })

  it('an unknown path is answered with the page', async () => {
    const opened = await openPage(browser)
    await opened.page.goto(`${ORIGIN}/assets/`)
    await opened.page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    await expectCleanPage(opened, expect)
    await opened.close()
  })
})

describe('the boot script', () => {
  it.each([
    ['dark', 'light', 'dark', 'rgb(25, 25, 24)'],
    ['light', 'dark', 'light', 'rgb(247, 246, 243)'],
    ['system', 'dark', 'dark', 'rgb(25, 25, 24)'],
    [null, 'light', 'light', 'rgb(247, 246, 243)'],
    ['sepia', 'dark', 'dark', 'rgb(25, 25, 24)'],
  ])('stored %j with a %s system applies %j before the bundle runs', async (stored, system, theme, background) => {
    const storage = stored === null ? {} : { 'vesk.appearance': stored }
    const opened = await openPage(browser, { storage, colorScheme: system, hold: [BUNDLE] })
    const { page } = opened
    const loading = page.goto(`${ORIGIN}/index.html`)
    // The bundle is held: the page is parsed, the boot script has run, the app has not.
    await page.waitForFunction(() => document.getElementById('app') !== null)
    expect(
      await page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        scheme: document.documentElement.style.colorScheme,
        mounted: document.getElementById('app').childElementCount,
        calls: window.__veskFake.calls.length,
      })),
    ).toEqual({ theme, scheme: theme, mounted: 0, calls: 0 })
    opened.release(BUNDLE)
    await loading
    await page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme)
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(background)
    await expectCleanPage(opened, expect)
    await opened.close()
  })

  it('a change of the system theme switches a "system" page at once', async () => {
    const opened = await openPage(browser, { colorScheme: 'light' })
    const { page } = opened
    await page.goto(`${ORIGIN}/index.html`)
    await page.getByRole('heading', { name: 'Commencez une conversation' }).waitFor()
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark')
    await expectCleanPage(opened, expect)
    await opened.close()
  })
})
