// The shell's own modules as the page may call them: app version, events, opener,
// process, key-value store ("vesk-secrets.json" only) and updater.
import { any, string, u64 } from './readers.js'
import { copy } from './values.js'

const STORE_PATH = 'vesk-secrets.json'
const OPENER_SCOPE = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//]

export const refusal = (module, operation) => `not allowed: ${module}.${operation}`

function loadFile(store) {
  store.loads += 1
  if (store.loadFailure) throw store.loadFailure
  store.content = copy(store.file)
  store.loaded = true
}

function keyValue(host, operation, path) {
  if (path !== STORE_PATH) throw refusal('store', operation)
  const store = host.keyValue
  // get, set, delete and save load the file themselves when the page did not.
  if (!store.loaded) loadFile(store)
  return store
}

export function shellModules(listeners) {
  let nextListener = 1
  let nextUpdate = 1
  return {
    'plugin:app|version': { args: {}, run: (host) => host.version },
    'plugin:event|listen': {
      args: { event: string },
      run(host, { event }) {
        const id = nextListener++
        listeners.add(event, id)
        return id
      },
    },
    'plugin:event|unlisten': {
      args: { event: string, id: u64 },
      run(host, { event, id }) {
        listeners.remove(event, id)
        return null
      },
    },
    'plugin:opener|open_url': {
      args: { url: string },
      run(host, { url }) {
        if (!OPENER_SCOPE.some((pattern) => pattern.test(url))) throw refusal('opener', 'open_url')
        host.openedUrls.push(url)
        return null
      },
    },
    'plugin:process|restart': {
      args: {},
      run(host) {
        host.restarts += 1
        return new Promise(() => {})
      },
    },
    'plugin:store|load': {
      args: { path: string },
      run(host, { path }) {
        if (path !== STORE_PATH) throw refusal('store', 'load')
        loadFile(host.keyValue)
        return null
      },
    },
    'plugin:store|get': {
      args: { path: string, key: string },
      run: (host, { path, key }) => copy(keyValue(host, 'get', path).content[key]),
    },
    'plugin:store|set': {
      args: { path: string, key: string, value: any },
      run(host, { path, key, value }) {
        keyValue(host, 'set', path).content[key] = copy(value)
        return null
      },
    },
    'plugin:store|delete': {
      args: { path: string, key: string },
      run(host, { path, key }) {
        const store = keyValue(host, 'delete', path)
        const existed = key in store.content
        delete store.content[key]
        store.deletes.push(key)
        return existed
      },
    },
    'plugin:store|save': {
      args: { path: string },
      run(host, { path }) {
        const store = keyValue(host, 'save', path)
        store.file = copy(store.content)
        store.saves.push(copy(store.content))
        return null
      },
    },
    'plugin:updater|check': {
      args: {},
      run(host) {
        if (!host.update) return null
        const handle = nextUpdate++
        host.updateHandles.push(handle)
        return { version: host.update.version, notes: host.update.notes ?? null, date: host.update.date ?? null, handle }
      },
    },
    'plugin:updater|download_and_install': {
      args: { handle: u64 },
      run(host, { handle }) {
        // As the shell's updater: only the latest check's update is kept.
        if (handle !== host.updateHandles.at(-1)) {
          throw `cannot install the update: no update has the handle ${handle}`
        }
        host.installed.push(handle)
        return null
      },
    },
  }
}
