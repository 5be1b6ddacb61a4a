// A task that runs one at a time: a call while a run is under way waits for one more
// run, which every call made meanwhile shares. That run starts when the one before it
// ends and so sees whatever changed while it waited: the latest call wins, and there
// are never two runs at once nor more than one waiting.
export function oneAtATime(task) {
  let running = false
  let waiting = null

  function start() {
    running = true
    const run = (async () => task())()
    const next = () => {
      running = false
      if (!waiting) return
      const { resolve, reject } = waiting
      waiting = null
      start().then(resolve, reject)
    }
    run.then(next, next)
    return run
  }

  return function request() {
    if (!running) return start()
    if (!waiting) {
      let settle
      const promise = new Promise((resolve, reject) => {
        settle = { resolve, reject }
      })
      waiting = { ...settle, promise }
    }
    return waiting.promise
  }
}
