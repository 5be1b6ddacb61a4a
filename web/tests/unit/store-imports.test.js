import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

// The stores' imports of one another run one way: the application store composes the
// contacts and messages stores, the composer reads the application and messages stores.
const STORES = join(dirname(fileURLToPath(import.meta.url)), '../../src/stores/')

function storeImports() {
  const graph = {}
  for (const file of readdirSync(STORES).filter((name) => name.endsWith('.js'))) {
    const text = readFileSync(STORES + file, 'utf8')
    graph[file] = [...text.matchAll(/^import [^']*'\.\/([^']+)'/gm)].map((match) => match[1])
  }
  return graph
}

describe('store imports', () => {
  it('the contacts and messages stores import no other store', () => {
    const graph = storeImports()
    expect(graph['contacts.js']).toEqual([])
    expect(graph['messages.js']).toEqual([])
  })

  it('no store reaches itself through its imports', () => {
    const graph = storeImports()
    const reaches = (from, to, seen = new Set()) =>
      graph[from].some((next) => next === to || (!seen.has(next) && seen.add(next) && reaches(next, to, seen)))
    for (const store of Object.keys(graph)) expect(reaches(store, store), store).toBe(false)
  })
})
