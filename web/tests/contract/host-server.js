// The real host as the contract test reaches it: the test program named by
// VESK_CONTRACT_SERVER (tests/host/contract/host_contract_server.cpp), one JSON line
// per call on its stdin and one JSON line per answer on its stdout, in order.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'

export function startHostServer(program = process.env.VESK_CONTRACT_SERVER) {
  if (!program) {
    throw new Error('VESK_CONTRACT_SERVER must name the host_contract_server program')
  }
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const waiting = []
  let ended = null

  createInterface({ input: child.stdout }).on('line', (line) => {
    const next = waiting.shift()
    if (next) next.resolve(JSON.parse(line))
  })
  const end = (reason) => {
    ended = reason
    for (const next of waiting.splice(0)) next.reject(new Error(reason))
  }
  child.on('error', (error) => end(`the host server did not start: ${error.message}`))
  child.on('exit', (code, signal) => end(`the host server ended (${signal ?? code})`))

  function send(line) {
    if (ended) return Promise.reject(new Error(ended))
    return new Promise((resolve, reject) => {
      waiting.push({ resolve, reject })
      child.stdin.write(`${JSON.stringify(line)}\n`)
    })
  }

  return {
    /** {ok: true, value} or {ok: false, error}, as the page bridge would settle. */
    call: (cmd, args) => send(args === undefined ? { cmd } : { cmd, args }),
    control: (control, fields = {}) => send({ control, ...fields }),
    /** Closes stdin and waits for the server to end; its exit code. */
    stop() {
      if (ended) return Promise.resolve(child.exitCode)
      return new Promise((resolve) => {
        child.once('exit', (code) => resolve(code))
        child.stdin.end()
      })
    },
  }
}
