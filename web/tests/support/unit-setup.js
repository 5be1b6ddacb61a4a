// Every unit test starts from a freshly loaded page: empty local storage, no shell
// state from an earlier test, a new store container, and no network: a request that a
// test did not answer itself fails as an unreachable host does.
import { beforeEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resetNativeBridge } from '../../src/native/bridge.js'
import { resetLegacySecrets } from '../../src/migration/legacySecrets.js'
import { resetAppearance } from '../../src/appearance/useAppearance.js'
import { setShellAdapter } from '../../src/shell/adapter.js'
import { resetDesktopUpdater } from '../../src/updater/useDesktopUpdater.js'

beforeEach(() => {
  window.localStorage.clear()
  resetNativeBridge()
  resetLegacySecrets()
  resetAppearance()
  resetDesktopUpdater()
  setShellAdapter(null)
  setActivePinia(createPinia())
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')))
})
