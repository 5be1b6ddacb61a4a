// The theme of the page: "light", "dark" or "system", remembered in local storage under
// "vesk.appearance". One state for the whole page. The boot script "/appearance.js"
// applies the stored theme before the bundle runs; this module takes over afterwards.
import { readonly, ref } from 'vue'

const STORAGE_KEY = 'vesk.appearance'
const DARK_QUERY = '(prefers-color-scheme: dark)'
const PREFERENCES = ['light', 'dark', 'system']

const preference = ref('system')
const resolvedTheme = ref('light')
let darkQuery = null
let initialized = false

function resolve() {
  if (preference.value !== 'system') return preference.value
  return (darkQuery ?? window.matchMedia(DARK_QUERY)).matches ? 'dark' : 'light'
}

function apply() {
  const theme = resolve()
  resolvedTheme.value = theme
  const root = document.documentElement
  root.setAttribute('data-theme', theme)
  root.style.colorScheme = theme
  if (typeof window.VeskAppearance?.setTheme === 'function') window.VeskAppearance.setTheme(theme)
}

/** Once per page, before the application is created. */
export function initializeAppearance() {
  if (initialized) return
  initialized = true
  try {
    const stored = window.localStorage.getItem(STORAGE_KEY)
    if (PREFERENCES.includes(stored)) preference.value = stored
  } catch {
    // Storage unavailable: keep "system".
  }
  darkQuery = window.matchMedia(DARK_QUERY)
  darkQuery.addEventListener('change', apply)
  apply()
}

function setPreference(next) {
  preference.value = next
  try {
    window.localStorage.setItem(STORAGE_KEY, next)
  } catch {
    // The choice lasts until the page reloads.
  }
  apply()
}

export function useAppearance() {
  return {
    preference: readonly(preference),
    resolvedTheme: readonly(resolvedTheme),
    setPreference,
  }
}

/** Back to the state of a freshly loaded page (tests). */
export function resetAppearance() {
  darkQuery?.removeEventListener('change', apply)
  darkQuery = null
  initialized = false
  preference.value = 'system'
  resolvedTheme.value = 'light'
}
