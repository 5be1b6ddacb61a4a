// Every unit test starts from a freshly loaded page: empty local storage, no shell
// state from an earlier test, a new store container.
import { beforeEach } from 'vitest'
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
})
