import { afterEach, describe, expect, it, vi } from 'vitest'
import { initializeAppearance, useAppearance } from '../../src/appearance/useAppearance.js'

/** A dark-mode media query the test can flip. */
function systemTheme(dark) {
  const listeners = new Set()
  const query = {
    matches: dark,
    addEventListener: (_type, listener) => listeners.add(listener),
    removeEventListener: (_type, listener) => listeners.delete(listener),
  }
  vi.stubGlobal('matchMedia', vi.fn(() => query))
  return {
    set(next) {
      query.matches = next
      for (const listener of listeners) listener({ matches: next })
    },
  }
}

const root = document.documentElement
const applied = () => [root.getAttribute('data-theme'), root.style.colorScheme]

afterEach(() => {
  vi.unstubAllGlobals()
  delete window.VeskAppearance
})

describe('useAppearance', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    [null, false, 'light'],
    ['sepia', true, 'dark'],
  ])('stored %j with a dark system %j shows %j', (stored, dark, theme) => {
    if (stored !== null) window.localStorage.setItem('vesk.appearance', stored)
    systemTheme(dark)
    initializeAppearance()
    const { preference, resolvedTheme } = useAppearance()
    expect(preference.value).toBe(['light', 'dark', 'system'].includes(stored) ? stored : 'system')
    expect(resolvedTheme.value).toBe(theme)
    expect(applied()).toEqual([theme, theme])
  })

  it('follows a change of the system while the preference is "system"', () => {
    const system = systemTheme(false)
    initializeAppearance()
    system.set(true)
    expect(applied()).toEqual(['dark', 'dark'])
    useAppearance().setPreference('light')
    system.set(true)
    expect(applied()).toEqual(['light', 'light'])
  })

  it.each(['system', 'light', 'dark'])('choosing %j stores it', (choice) => {
    systemTheme(false)
    initializeAppearance()
    useAppearance().setPreference(choice)
    expect(window.localStorage.getItem('vesk.appearance')).toBe(choice)
    expect(useAppearance().preference.value).toBe(choice)
  })

  it('a storage failure is ignored: the theme still changes for this page', () => {
    systemTheme(false)
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied')
    })
    initializeAppearance()
    useAppearance().setPreference('dark')
    expect(applied()).toEqual(['dark', 'dark'])
    vi.restoreAllMocks()
  })

  it('tells a host appearance object when the page has one; a second initialisation does nothing', () => {
    const system = systemTheme(true)
    const setTheme = vi.fn()
    window.VeskAppearance = { setTheme }
    initializeAppearance()
    initializeAppearance()
    expect(setTheme).toHaveBeenCalledTimes(1)
    expect(setTheme).toHaveBeenCalledWith('dark')
    expect(matchMedia).toHaveBeenCalledTimes(1)
    system.set(false)
    expect(setTheme).toHaveBeenLastCalledWith('light')
  })
})
