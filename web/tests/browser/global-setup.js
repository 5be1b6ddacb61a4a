// Builds the page and bundles the fake shell into one classic script for the pages of
// the browser tests. The page is built to trust a compatibility-policy key made here,
// whose secret half the tests sign their policies with.
import { build } from 'vite'
import { fileURLToPath } from 'node:url'
import nacl from 'tweetnacl'

const WEB = fileURLToPath(new URL('../../', import.meta.url))

async function buildPage(policyKey) {
  const { env } = process
  const previous = env.VESK_COMPATIBILITY_PUBLIC_KEY
  env.VESK_COMPATIBILITY_PUBLIC_KEY = Buffer.from(policyKey.publicKey).toString('base64url')
  try {
    await build({ root: WEB, logLevel: 'warn' })
  } finally {
    if (previous === undefined) delete env.VESK_COMPATIBILITY_PUBLIC_KEY
    else env.VESK_COMPATIBILITY_PUBLIC_KEY = previous
  }
}

async function bundleFakeShell() {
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
  return bundle.output.find((item) => item.type === 'chunk').code
}

export default async function setup(project) {
  const policyKey = nacl.sign.keyPair()
  await buildPage(policyKey)
  project.provide('fakeShellScript', await bundleFakeShell())
  project.provide('policySecretKey', Buffer.from(policyKey.secretKey).toString('base64'))
}
