// What the page benchmarks share: serving a built page as the shell does, and the fake
// shell bundled as one classic script for the page.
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
