// The one place that touches the shell's page bridge. Everything else calls `invoke`
// and `listen` from here, so tests can put another adapter in its place.
//
// The bridge (`window.__veskShell`) resolves with the host's JSON answer (`invoke`) or
// with its JSON text as it came (`invokeText`), and rejects with a plain string, never
// an Error; callers rely on that.

function pageBridge() {
  const shell = typeof window === 'undefined' ? undefined : window.__veskShell
  if (!shell) throw new Error('Vesk shell unavailable')
  return shell
}

const pageAdapter = {
  invoke: (command, args) => pageBridge().invoke(command, args),
  invokeText: (command, args) => pageBridge().invokeText(command, args),
  listen: (event, handler) => pageBridge().listen(event, handler),
}

let adapter = pageAdapter

/** True when the page runs inside the application shell. */
export function shellPresent() {
  return typeof window !== 'undefined' && Boolean(window.__veskShell)
}

export function invoke(command, args = {}) {
  try {
    return Promise.resolve(adapter.invoke(command, args))
  } catch (error) {
    return Promise.reject(error)
  }
}

/** Like `invoke`, answering the JSON text of the host's answer, unparsed. */
export function invokeText(command, args = {}) {
  try {
    return Promise.resolve(adapter.invokeText(command, args))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function listen(event, handler) {
  try {
    return Promise.resolve(adapter.listen(event, handler))
  } catch (error) {
    return Promise.reject(error)
  }
}

/** Replaces the adapter (tests); `null` restores the page bridge. */
export function setShellAdapter(replacement) {
  adapter = replacement ?? pageAdapter
}
