// Bundles the fake shell into one classic script for the pages of the browser tests.
import { build } from 'vite'
import { fileURLToPath } from 'node:url'

export default async function setup(project) {
  const entry = fileURLToPath(new URL('../support/fake-shell/page-entry.js', import.meta.url))
  const output = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['iife'], name: 'VeskFakeShell', fileName: 'fake-shell' },
    },
  })
  const [bundle] = Array.isArray(output) ? output : [output]
  const chunk = bundle.output.find((item) => item.type === 'chunk')
  project.provide('fakeShellScript', chunk.code)
}
