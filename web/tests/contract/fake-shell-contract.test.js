// The fake shell of the web tests against the real host: the same scenario through the
// fake's page bridge and through the real dispatcher (the host_contract_server test
// program), answer by answer, after normalising generated keys, ids and clock readings.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createFakeShell } from '../support/fake-shell/index.js'
import { startHostServer } from './host-server.js'
import { createNormaliser } from './normalise.js'
import { FIXED_KEYS, SCENARIO } from './scenario.js'

/** The fake's side of the controls: the state the host's own side would have changed. */
function fakeControls(fake) {
  const { host } = fake
  return {
    window({ visible, focused }) {
      host.windowInView = visible && focused
      // Losing the focus clears the conversation on screen.
      if (!focused) host.visiblePeer = null
    },
    permission({ value }) {
      host.permissionUnavailable = value === 'unavailable'
      if (value !== 'unavailable') host.permission = value
    },
    settle(fields, answer) {
      host.loopState = answer.loopState
      host.runLockHeld = false
      host.history = answer.history
    },
    receive({ message }) {
      fake.receive(message.from, message.content, message.timestamp, message.id)
    },
    activate() {
      // An id that names no stored notification leads home.
      host.notifications.push({ kind: 'home' })
    },
  }
}

async function onFake(fake, controls, step, hostAnswer) {
  if (step.control) {
    if (hostAnswer.ok) controls[step.control](step.fields, hostAnswer.value)
    return hostAnswer
  }
  try {
    return { ok: true, value: await fake.shell.invoke(step.cmd, step.args) }
  } catch (error) {
    return { ok: false, error }
  }
}

describe('the fake shell answers as the real host', () => {
  let server
  const transcript = []

  beforeAll(async () => {
    server = startHostServer()
    const fake = createFakeShell()
    const controls = fakeControls(fake)
    const normalised = { fake: createNormaliser(FIXED_KEYS), host: createNormaliser(FIXED_KEYS) }
    for (const step of SCENARIO) {
      const host = step.control
        ? await server.control(step.control, step.fields)
        : await server.call(step.cmd, step.args)
      const answer = await onFake(fake, controls, step, host)
      transcript.push({
        step,
        host: normalised.host(host),
        fake: normalised.fake(answer),
      })
    }
  }, 240_000)

  afterAll(async () => {
    expect(await server?.stop()).toBe(0)
  })

  it('every control reached the host', () => {
    const failed = transcript.filter((entry) => entry.step.control && !entry.host.ok)
    expect(failed.map((entry) => ({ step: entry.step.name, host: entry.host }))).toEqual([])
  })

  it('every answer is the host’s', () => {
    const differences = transcript
      .filter((entry) => !entry.step.control)
      .filter((entry) => JSON.stringify(entry.host) !== JSON.stringify(entry.fake))
      .map((entry) => ({ step: entry.step.name, host: entry.host, fake: entry.fake }))
    expect(differences).toEqual([])
  })
})
