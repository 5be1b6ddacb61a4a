// The fake shell of bench/web/tail_refresh.mjs: the browser tests' one, whose bridge
// also notes when each answer's text reaches the page, so that the page's own handling
// of it can be timed apart from the fake host's writing of it.
import { createFakeShell, installFakeShell, readyIdentity } from '../../web/tests/support/fake-shell/index.js'

const config = window.__veskFakeConfig ?? {}
const fake = createFakeShell(config.host ?? {})
if (config.identity) readyIdentity(fake.host, config.identity.label, config.identity.generation)
window.__benchArrivals = []
const invokeText = (command, args) =>
  fake.shell.invokeText(command, args).then((text) => {
    window.__benchArrivals.push({ command, at: performance.now(), length: text.length })
    return text
  })
const shell = Object.freeze({ ...fake.shell, invokeText })
installFakeShell(window, { shell, veskEmit: fake.veskEmit })
Object.defineProperty(window, '__veskFake', { value: fake })
