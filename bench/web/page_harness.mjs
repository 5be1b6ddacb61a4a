// What the page benchmarks share: serving a built page as the shell does, the fake
// shell bundled as one classic script for the page, and a page opened on both.
import { build } from '../../web/node_modules/vite/dist/node/index.js'
import { readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

/** The shell's lookup of a path in `dist`: the path, then ".html", then the page itself. */
export function lookup(dist, url) {
  const path = new URL(url).pathname
  for (const candidate of [path, `${path}.html`, '/index.html']) {
    const file = join(dist, candidate)
    if (statSync(file, { throwIfNoEntry: false })?.isFile()) return { path: candidate, body: readFileSync(file) }
  }
  return null
}

/** The fake shell from `entry` (a file URL or path) as one script that sets VeskFakeShell. */
export async function fakeShellScript(entry) {
  const output = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(entry), formats: ['iife'], name: 'VeskFakeShell', fileName: 'fake-shell' },
    },
  })
  const [bundle] = Array.isArray(output) ? output : [output]
  return bundle.output.find((item) => item.type === 'chunk').code
}

/**
 * A new page of `browser` at `viewport` on the built page in `dist` (served at any
 * origin), with the fake shell `script` answering as `host` and automatic updates off;
 * `initScripts` run before the page's own. Not yet navigated.
 */
export async function openPage(browser, { viewport, dist, script, host, initScripts = [] }) {
  const context = await browser.newContext({ viewport, locale: 'fr-FR' })
  const page = await context.newPage()
  await context.route('**/*', async (route) => {
    const answer = lookup(dist, route.request().url())
    if (!answer) return route.fulfill({ status: 404, body: '' })
    const headers = { 'Content-Type': answer.path.endsWith('.html') ? 'text/html' : answer.path.endsWith('.css') ? 'text/css' : 'text/javascript' }
    return route.fulfill({ status: 200, headers, body: answer.body })
  })
  await page.addInitScript("localStorage.setItem('vesk.automatic-updates', 'false')")
  await page.addInitScript(`window.__veskFakeConfig = ${JSON.stringify({ host, identity: { label: 'me', generation: 1 } })};\n${script}`)
  for (const init of initScripts) await page.addInitScript(init)
  return { context, page }
}
