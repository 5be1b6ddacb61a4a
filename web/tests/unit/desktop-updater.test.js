import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  AUTOMATIC_UPDATES_KEY,
  CHECK_INTERVAL_MS,
  LAST_CHECK_KEY,
  useDesktopUpdater,
} from '../../src/updater/useDesktopUpdater.js'
import { fakeShellInPage, settle } from '../support/page.js'

const NOW = Date.UTC(2026, 2, 1, 9)
const HOUR = 3_600_000
const UPDATE = { version: '0.4.0', notes: 'Corrections.\nPlus rapide.', date: '2026-02-28T10:00:00Z' }
const CHECK = 'plugin:updater|check'
const INSTALL = 'plugin:updater|download_and_install'
const RESTART = 'plugin:process|restart'

const stored = (key) => window.localStorage.getItem(key)
const store = (entries) => {
  for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value)
}

/** The visible state of the updater, as the screens read it. */
function state(updater) {
  return {
    status: updater.status.value,
    errorMessage: updater.errorMessage.value,
    availableVersion: updater.availableVersion.value,
    releaseNotes: updater.releaseNotes.value,
    isBusy: updater.isBusy.value,
  }
}

let fake
let updater
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  fake = fakeShellInPage({ update: UPDATE })
  updater = useDesktopUpdater()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function started(entries = {}) {
  store(entries)
  updater.initializeDesktopUpdater()
  await settle()
}

describe('the automatic check', () => {
  it('without an answer stored, nothing is checked and the question stays open', async () => {
    await started()
    expect(updater.isDesktop.value).toBe(true)
    expect(updater.automaticUpdatesEnabled.value).toBeNull()
    expect(fake.callsOf(CHECK)).toHaveLength(0)
    expect(stored(LAST_CHECK_KEY)).toBeNull()
  })

  it('answering no stores "false" and checks nothing; answering yes stores "true" and checks', async () => {
    await started()
    updater.setAutomaticUpdates(false)
    await settle()
    expect(stored(AUTOMATIC_UPDATES_KEY)).toBe('false')
    expect(updater.automaticUpdatesEnabled.value).toBe(false)
    expect(fake.callsOf(CHECK)).toHaveLength(0)

    updater.setAutomaticUpdates(true)
    await settle()
    expect(stored(AUTOMATIC_UPDATES_KEY)).toBe('true')
    expect(updater.automaticUpdatesEnabled.value).toBe(true)
    expect(fake.callsOf(CHECK)).toHaveLength(1)
    expect(stored(LAST_CHECK_KEY)).toBe(String(NOW))
  })

  it('turning automatic checks on keeps to the 24-hour rule', async () => {
    await started({ [LAST_CHECK_KEY]: String(NOW - HOUR) })
    updater.setAutomaticUpdates(true)
    await settle()
    expect(fake.callsOf(CHECK)).toHaveLength(0)
  })

  it.each([
    ['"true"', 'true', true],
    ['"false"', 'false', false],
    ['"TRUE"', 'TRUE', false],
    ['"1"', '1', false],
    ['an empty text', '', false],
  ])('a stored %s reads as %s', async (name, value, enabled) => {
    await started({ [AUTOMATIC_UPDATES_KEY]: value })
    expect(updater.automaticUpdatesEnabled.value).toBe(enabled)
    expect(fake.callsOf(CHECK)).toHaveLength(enabled ? 1 : 0)
  })

  it.each([
    ['never checked', null, true],
    ['checked 23 hours ago', String(NOW - 23 * HOUR), false],
    ['checked a moment short of 24 hours ago', String(NOW - CHECK_INTERVAL_MS + 1), false],
    ['checked exactly 24 hours ago', String(NOW - CHECK_INTERVAL_MS), true],
    ['checked 3 days ago', String(NOW - 72 * HOUR), true],
    ['a stored time that is not a number', 'yesterday', true],
    ['a stored time "Infinity"', 'Infinity', true],
    ['a stored 0', '0', true],
  ])('at start-up, %s: checks %s', async (name, lastCheck, checks) => {
    const entries = { [AUTOMATIC_UPDATES_KEY]: 'true' }
    if (lastCheck !== null) entries[LAST_CHECK_KEY] = lastCheck
    await started(entries)
    expect(fake.callsOf(CHECK)).toHaveLength(checks ? 1 : 0)
    expect(stored(LAST_CHECK_KEY)).toBe(checks ? String(NOW) : lastCheck)
  })

  it('a manual check runs at once, 23 hours after the last, and stores the new time', async () => {
    await started({ [AUTOMATIC_UPDATES_KEY]: 'true', [LAST_CHECK_KEY]: String(NOW - 23 * HOUR) })
    expect(fake.callsOf(CHECK)).toHaveLength(0)
    vi.setSystemTime(NOW + 1000)
    await updater.checkForUpdate(true)
    expect(fake.callsOf(CHECK)).toHaveLength(1)
    expect(stored(LAST_CHECK_KEY)).toBe(String(NOW + 1000))
  })

  it('a manual check runs with automatic checks off or unanswered', async () => {
    await started({ [AUTOMATIC_UPDATES_KEY]: 'false' })
    await updater.checkForUpdate(true)
    await updater.checkForUpdate()
    expect(fake.callsOf(CHECK)).toHaveLength(1)
  })
})

describe('the status', () => {
  it('a found update is offered with its version and notes', async () => {
    await started()
    const checking = updater.checkForUpdate(true)
    expect(state(updater)).toMatchObject({ status: 'checking', isBusy: true })
    await checking
    expect(state(updater)).toEqual({
      status: 'available',
      errorMessage: '',
      availableVersion: '0.4.0',
      releaseNotes: 'Corrections.\nPlus rapide.',
      isBusy: false,
    })
  })

  it('an update without notes has empty notes', async () => {
    fake.host.update = { version: '0.4.1', notes: null }
    await started()
    await updater.checkForUpdate(true)
    expect(state(updater)).toMatchObject({ status: 'available', availableVersion: '0.4.1', releaseNotes: '' })
  })

  it('no update empties the version and notes and says up to date', async () => {
    await started()
    await updater.checkForUpdate(true)
    fake.host.update = null
    await updater.checkForUpdate(true)
    expect(state(updater)).toMatchObject({ status: 'up-to-date', availableVersion: '', releaseNotes: '' })
  })

  it('a failed check shows the module’s text, keeps the offer and still counts as a check', async () => {
    await started()
    await updater.checkForUpdate(true)
    fake.fail(CHECK, 'cannot check for updates: the feed answered HTTP 503', 1)
    vi.setSystemTime(NOW + 5000)
    await updater.checkForUpdate(true)
    expect(state(updater)).toEqual({
      status: 'error',
      errorMessage: 'cannot check for updates: the feed answered HTTP 503',
      availableVersion: '0.4.0',
      releaseNotes: 'Corrections.\nPlus rapide.',
      isBusy: false,
    })
    expect(stored(LAST_CHECK_KEY)).toBe(String(NOW + 5000))
    // The earlier offer can still be installed.
    updater.installUpdate()
    await fake.waitFor(() => fake.host.restarts === 1)
    expect(fake.host.installed).toEqual([1])
  })

  it('a second check while one is checking does nothing, nor does an install', async () => {
    await started()
    const hold = fake.hold(CHECK)
    const first = updater.checkForUpdate(true)
    await fake.waitForHeld(hold)
    await updater.checkForUpdate(true)
    await updater.installUpdate()
    expect(fake.callsOf(CHECK)).toHaveLength(1)
    expect(fake.callsOf(INSTALL)).toHaveLength(0)
    hold.releaseAll()
    await first
    expect(updater.status.value).toBe('available')
  })

  it('installing downloads the offered update, then restarts', async () => {
    await started()
    await updater.checkForUpdate(true)
    const hold = fake.hold(INSTALL)
    const installing = updater.installUpdate()
    await fake.waitForHeld(hold)
    expect(state(updater)).toMatchObject({ status: 'downloading', isBusy: true })
    await updater.checkForUpdate(true)
    expect(fake.callsOf(CHECK)).toHaveLength(1)
    hold.releaseAll()
    await fake.waitFor(() => fake.host.restarts === 1)
    expect(state(updater)).toMatchObject({ status: 'restarting', isBusy: true })
    expect(fake.callsOf(INSTALL)[0].args).toEqual({ handle: 1 })
    expect(fake.host.installed).toEqual([1])
    // A restart never answers: the program goes away.
    await settle()
    expect(updater.status.value).toBe('restarting')
    void installing
  })

  it('a failed install shows the module’s text; trying again installs the same update', async () => {
    await started()
    await updater.checkForUpdate(true)
    fake.fail(INSTALL, 'cannot install the update: the signature does not verify', 1)
    await updater.installUpdate()
    expect(state(updater)).toMatchObject({
      status: 'error',
      errorMessage: 'cannot install the update: the signature does not verify',
      availableVersion: '0.4.0',
    })
    expect(fake.host.restarts).toBe(0)
    updater.installUpdate()
    await fake.waitForCalls(RESTART)
    expect(fake.callsOf(INSTALL).map((c) => c.args.handle)).toEqual([1, 1])
    expect(updater.errorMessage.value).toBe('')
  })

  it('a failed restart ends in the error status with its text', async () => {
    await started()
    await updater.checkForUpdate(true)
    fake.fail(RESTART, 'not allowed: process.restart', 1)
    await updater.installUpdate()
    expect(state(updater)).toMatchObject({ status: 'error', errorMessage: 'not allowed: process.restart' })
  })

  it('dismissing returns from an offer or an error to idle and keeps the offer', async () => {
    await started()
    updater.dismissAvailableUpdate()
    expect(updater.status.value).toBe('idle')
    await updater.checkForUpdate(true)
    updater.dismissAvailableUpdate()
    expect(state(updater)).toMatchObject({ status: 'idle', availableVersion: '0.4.0' })
    await updater.installUpdate()
    expect(fake.callsOf(INSTALL)).toHaveLength(0)

    fake.fail(CHECK, 'offline', 1)
    await updater.checkForUpdate(true)
    updater.dismissAvailableUpdate()
    expect(updater.status.value).toBe('idle')

    fake.host.update = null
    await updater.checkForUpdate(true)
    updater.dismissAvailableUpdate()
    expect(updater.status.value).toBe('up-to-date')
  })

  it('nothing is installed before an update was found', async () => {
    await started()
    fake.fail(CHECK, 'offline', 1)
    await updater.checkForUpdate(true)
    await updater.installUpdate()
    expect(fake.callsOf(INSTALL)).toHaveLength(0)
    expect(updater.status.value).toBe('error')
  })
})

describe('where there is no desktop updater', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)'],
    ['Mozilla/5.0 (iPod touch; CPU IPOD OS 15_0)'],
  ])('on %s every operation does nothing', async (agent) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)
    await started({ [AUTOMATIC_UPDATES_KEY]: 'true' })
    expect(updater.isDesktop.value).toBe(false)
    expect(updater.automaticUpdatesEnabled.value).toBeNull()
    await updater.checkForUpdate(true)
    updater.setAutomaticUpdates(false)
    await updater.installUpdate()
    expect(fake.calls).toEqual([])
    expect(updater.status.value).toBe('idle')
    expect(stored(AUTOMATIC_UPDATES_KEY)).toBe('true')
  })

  it('outside the shell every operation does nothing', async () => {
    delete window.__veskShell
    await started({ [AUTOMATIC_UPDATES_KEY]: 'true' })
    await updater.checkForUpdate(true)
    expect(updater.isDesktop.value).toBe(false)
    expect(updater.status.value).toBe('idle')
    expect(fake.calls).toEqual([])
  })
})
