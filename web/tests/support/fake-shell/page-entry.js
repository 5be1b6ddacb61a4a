// The fake shell as a page script: the browser tests add it as an init script, after a
// line that sets `window.__veskFakeConfig` (the host preset). `window.__veskFake` lets
// the test steer it through page.evaluate.
import { createFakeShell, installFakeShell, readyIdentity } from './index.js'

const config = window.__veskFakeConfig ?? {}
const fake = createFakeShell(config.host ?? {})
if (config.identity) readyIdentity(fake.host, config.identity.label, config.identity.generation)
// `faults`: [key, text, times] as for `fail`, in force from the first call.
for (const [key, text, times] of config.faults ?? []) fake.fail(key, text, times ?? Infinity)
installFakeShell(window, fake)
Object.defineProperty(window, '__veskFake', { value: fake })
