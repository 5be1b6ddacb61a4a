// The fake shell shared by the unit tests and the browser tests: the page bridge
// (`__veskShell.invoke/invokeText/listen`, `__veskEmit`) over an in-memory host whose answers and
// failure texts follow the real host's. Tests steer it through the returned object:
// the host state, fault and delay injection, holds, the call log and `emit`.
import { createHostState, readyIdentity, restartShell, session } from './host-state.js'
import { NATIVE_COMMANDS, receptionStatus } from './native-commands.js'
import { describe, ReadError } from './readers.js'
import { refusal, shellModules } from './shell-modules.js'
import { copy, syncResult } from './values.js'

export { createHostState, readyIdentity, restartShell }
export { identityFrom, keyOf } from './values.js'

function argumentError(key, command, reason) {
  return `invalid args \`${key}\` for command \`${command}\`: ${reason}`
}

/**
 * The shell's argument reading, before the handler runs: each key of the command's
 * readers in order; the first that is missing (unless optional) or refused fails the
 * call. Answers the arguments as read.
 */
function readArguments(command, readers, args) {
  const read = {}
  for (const [key, reader] of Object.entries(readers)) {
    const value = args[key]
    if (value === undefined) {
      if (!reader.optional) {
        throw argumentError(key, command, `command ${command} missing required key ${key}`)
      }
      read[key] = null
      continue
    }
    try {
      read[key] = reader(value)
    } catch (error) {
      if (error instanceof ReadError) throw argumentError(key, command, error.message)
      throw error
    }
  }
  return read
}

/** The page's argument object; none (null) reads as an empty one. */
function argumentObject(command, args) {
  if (args === null) return {}
  if (typeof args !== 'object' || Array.isArray(args)) {
    throw `invalid args for command \`${command}\`: invalid type: ${describe(args)}, expected a map`
  }
  return args
}

function listenerRegistry() {
  const byEvent = new Map()
  return {
    add(event, id) {
      if (!byEvent.has(event)) byEvent.set(event, new Set())
      byEvent.get(event).add(id)
    },
    remove(event, id) {
      byEvent.get(event)?.delete(id)
    },
    count: (event) => byEvent.get(event)?.size ?? 0,
  }
}

/** A hold keeps calls of one key waiting until the test releases them. */
function createHold(key, after, notify) {
  const waiting = []
  return {
    key,
    after,
    get waiting() {
      return waiting.length
    },
    arrive() {
      return new Promise((resolve) => {
        waiting.push(resolve)
        notify()
      })
    },
    /** Lets the waiting call at `index` (0: the oldest) go on. */
    release(index = 0) {
      const [resolve] = waiting.splice(index, 1)
      if (!resolve) throw new Error(`no call of ${key} is held`)
      resolve()
    },
    releaseAll() {
      for (const resolve of waiting.splice(0)) resolve()
    },
  }
}

export function createFakeShell(preset = {}) {
  const host = createHostState(preset)
  const listeners = listenerRegistry()
  const commands = { ...NATIVE_COMMANDS, ...shellModules(listeners) }
  const calls = []
  const faults = new Map()
  const delays = new Map()
  const holds = new Map()
  const waiters = new Set()
  const pageHandlers = new Map()
  // Calls under way by key, and the most that were ever under way at once.
  const active = new Map()
  const peaks = new Map()

  function notify() {
    for (const waiter of [...waiters]) waiter()
  }

  const keysOf = (command, args) =>
    command === 'native_repository' && typeof args?.command?.operation === 'string'
      ? [`${command}:${args.command.operation}`, command]
      : [command]

  async function dispatch(command, args) {
    const keys = keysOf(command, args)
    calls.push({ command, args: copy(args), key: keys[0] })
    const key = keys[0]
    active.set(key, (active.get(key) ?? 0) + 1)
    peaks.set(key, Math.max(peaks.get(key) ?? 0, active.get(key)))
    notify()
    try {
      return await carryOut(command, args, keys)
    } finally {
      active.set(key, active.get(key) - 1)
    }
  }

  async function carryOut(command, args, keys) {
    const held = async (after) => {
      for (const key of keys) {
        const hold = holds.get(key)
        if (hold && hold.after === after) await hold.arrive()
      }
    }
    await held(false)
    for (const key of keys) {
      const ms = delays.get(key)
      if (ms) await new Promise((resolve) => setTimeout(resolve, ms))
    }
    const takeFault = (after) => {
      for (const key of keys) {
        const fault = faults.get(key)
        if (fault && fault.after === after && fault.times > 0) {
          fault.times -= 1
          return fault
        }
      }
      return null
    }
    const before = takeFault(false)
    if (before) throw before.text
    const answer = await run(command, args)
    await held(true)
    const after = takeFault(true)
    if (after) throw after.text
    return answer
  }

  function run(command, args) {
    const entry = commands[command]
    if (!entry) {
      if (command.startsWith('plugin:')) {
        const [module, operation] = command.slice('plugin:'.length).split('|')
        throw refusal(module, operation)
      }
      throw `Command ${command} not found`
    }
    const read = readArguments(command, entry.args, argumentObject(command, args))
    try {
      return entry.run(host, read)
    } finally {
      if (entry.announces) announce(entry.announces(host, read))
    }
  }

  /** The host's follow-up events, each sent as a task of its own after the answer. */
  function announce(kinds) {
    const later = (send) => setTimeout(send, 0)
    if (kinds.includes('data')) {
      later(() => {
        const current = session(host)
        if (!current) return
        for (const type of ['messages-changed', 'unread-changed']) {
          fake.emitReceptionEvent({ type, revision: host.revision }, current.generation)
        }
      })
    }
    if (kinds.includes('status')) {
      later(() => {
        fake.emit('vesk-reception-status', null)
        later(() => {
          const current = session(host)
          if (!current) return
          let status
          try {
            status = receptionStatus(host, { expectedGeneration: current.generation })
          } catch {
            return
          }
          fake.emitReceptionEvent({ type: 'status-changed', status }, current.generation)
        })
      })
    }
  }

  /**
   * Like the page bridge: JSON in, the answer's JSON text out, failures as plain
   * strings. The host's own copies never go through the page's `JSON.parse`; the
   * bridge's reading of an answer does, so that a test can count it.
   */
  function invokeText(command, args = {}) {
    let sent
    try {
      sent = args === undefined ? {} : copy(args)
    } catch {
      return Promise.reject('invalid args')
    }
    return dispatch(command, sent).then(
      (answer) => JSON.stringify(answer === undefined ? null : answer),
      (failure) => Promise.reject(typeof failure === 'string' ? failure : String(failure)),
    )
  }

  const invoke = (command, args) => invokeText(command, args).then((text) => JSON.parse(text))

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event })
    if (!pageHandlers.has(event)) pageHandlers.set(event, new Map())
    pageHandlers.get(event).set(id, handler)
    return async () => {
      pageHandlers.get(event)?.delete(id)
      await invoke('plugin:event|unlisten', { event, id })
    }
  }

  /** What the host calls: the payload arrives as JSON text. */
  function veskEmit(event, payloadText) {
    const payload = JSON.parse(payloadText)
    for (const handler of [...(pageHandlers.get(event)?.values() ?? [])]) handler(payload)
  }

  const shell = Object.freeze({ invoke, invokeText, listen })

  const fake = {
    host,
    calls,
    shell,
    veskEmit,

    /** The test side of the host's events. */
    emit(event, payload = null) {
      veskEmit(event, JSON.stringify(payload))
    },
    emitReception(result, generation = host.generation) {
      fake.emit('vesk-reception', { generation, result })
    },
    emitReceptionEvent(event, generation = host.generation) {
      fake.emit('vesk-reception-event', { generation, event })
    },
    /** "messages-changed" then "unread-changed" with the present revision. */
    announceRevision(generation = host.generation) {
      for (const type of ['messages-changed', 'unread-changed']) {
        fake.emitReceptionEvent({ type, revision: host.revision }, generation)
      }
    },
    listenerCount: (event) => listeners.count(event),

    /** A message from `peer` stored as reception stores it: unread, conversation first. */
    receive(peer, content, timestamp = Date.now(), id = crypto.randomUUID()) {
      const message = {
        id,
        content,
        from: peer,
        to: host.identity.identityPublicKey,
        timestamp,
        sent: false,
      }
      host.messages[peer] = [...(host.messages[peer] ?? []), message]
      const others = host.conversations.filter((c) => c.peerPublicKey !== peer)
      const unread = (host.conversations.find((c) => c.peerPublicKey === peer)?.unread ?? 0) + 1
      host.conversations = [
        { peerPublicKey: peer, lastMessage: content, lastMessageAt: timestamp, unread },
        ...others,
      ]
      host.revision += 1
      return message
    },
    /** What the host sends after a background run: revision, status, then the result. */
    finishReceptionRun(result = {}) {
      const generation = host.generation
      announce(['data', 'status'])
      setTimeout(() => {
        fake.emitReception(
          syncResult('native-1', { distinctRelaysResponded: 2, ...result }),
          generation,
        )
      }, 0)
    },

    /**
     * The next `times` calls of the key fail with the text (a key is a command or
     * "native_repository:OPERATION"); with `after`, the host carries the call out first
     * and only its answer is lost.
     */
    fail(key, text, times = Infinity, { after = false } = {}) {
      faults.set(key, { text, times, after })
    },
    delay(key, ms) {
      delays.set(key, ms)
    },
    /**
     * Calls of the key wait until the test releases them; with `after`, the host carries
     * each call out at once and only its answer waits.
     */
    hold(key, { after = false } = {}) {
      const hold = createHold(key, after, notify)
      holds.set(key, hold)
      return hold
    },
    unhold(key) {
      holds.get(key)?.releaseAll()
      holds.delete(key)
    },
    clearFaults() {
      faults.clear()
      delays.clear()
    },

    callsOf: (key) => calls.filter((c) => c.key === key || c.command === key),
    /** The most calls of the key (a command or "native_repository:OPERATION") that
     *  were under way at once, from their arrival to their answer (`resetPeaks` starts over). */
    peakInFlight: (key) => peaks.get(key) ?? 0,
    resetPeaks() {
      peaks.clear()
    },

    /** Resolves once the predicate holds, checked after each call; fails after the bound. */
    waitFor(predicate, timeoutMs = 2000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          let value
          try {
            value = predicate()
          } catch (error) {
            finish()
            reject(error)
            return
          }
          if (value) {
            finish()
            resolve(value)
          }
        }
        const timer = setTimeout(() => {
          finish()
          reject(new Error(`fake shell: condition not met within ${timeoutMs} ms`))
        }, timeoutMs)
        // Also checked every few milliseconds, for conditions on the page's own state.
        const poll = setInterval(check, 5)
        const finish = () => {
          clearTimeout(timer)
          clearInterval(poll)
          waiters.delete(check)
        }
        waiters.add(check)
        check()
      })
    },
    waitForCalls(key, count = 1, timeoutMs) {
      return fake.waitFor(() => fake.callsOf(key).length >= count, timeoutMs)
    },
    waitForHeld(hold, count = 1, timeoutMs) {
      return fake.waitFor(() => hold.waiting >= count, timeoutMs)
    },
  }
  return fake
}

/**
 * Defines `__veskShell` (frozen, non-writable) and `__veskEmit` on the window, as the
 * shell's document-start script does. `configurable` lets unit tests install a fresh
 * fake for every test.
 */
export function installFakeShell(target, fake, { configurable = false } = {}) {
  const property = (value) => ({ value, writable: false, enumerable: false, configurable })
  Object.defineProperty(target, '__veskShell', property(fake.shell))
  Object.defineProperty(target, '__veskEmit', property(fake.veskEmit))
  return fake
}
