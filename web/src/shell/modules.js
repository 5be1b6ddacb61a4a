// The shell's own modules that the interface uses, each call a `plugin:MODULE|OPERATION`
// command through the adapter. Failures are the shell's plain texts.
import { invoke } from './adapter.js'

export const app = {
  version: () => invoke('plugin:app|version', {}),
}

export const opener = {
  openUrl: (url) => invoke('plugin:opener|open_url', { url }),
}

export const processModule = {
  /** Never answers: the program restarts. */
  restart: () => invoke('plugin:process|restart', {}),
}

/** The key-value store module; the shell admits only "vesk-secrets.json". */
export const keyValueStore = {
  load: (path) => invoke('plugin:store|load', { path }),
  get: (path, key) => invoke('plugin:store|get', { path, key }),
  set: (path, key, value) => invoke('plugin:store|set', { path, key, value }),
  delete: (path, key) => invoke('plugin:store|delete', { path, key }),
  save: (path) => invoke('plugin:store|save', { path }),
}

export const updater = {
  /** null, or `{version, notes, date, handle}`. */
  check: () => invoke('plugin:updater|check', {}),
  downloadAndInstall: (handle) => invoke('plugin:updater|download_and_install', { handle }),
}
