import { describe, expect, it } from 'vitest'
import {
  MAX_ROWS,
  STEP_ROWS,
  TAIL_ROWS,
  afterCountChange,
  grownDown,
  grownUp,
  tailWindow,
} from '../../src/chat/historyWindow.js'

describe('the window of the history', () => {
  it('opens on the last messages, all of a short history', () => {
    expect(tailWindow(0)).toEqual({ start: 0, end: 0 })
    expect(tailWindow(12)).toEqual({ start: 0, end: 12 })
    expect(tailWindow(10_000)).toEqual({ start: 10_000 - TAIL_ROWS, end: 10_000 })
  })

  it.each([
    ['holding the last, messages arrive', { start: 900, end: 1000 }, 1000, 1003, { start: 900, end: 1003 }],
    ['holding the last, messages go', { start: 900, end: 1000 }, 1000, 950, { start: 900, end: 950 }],
    ['further up, messages arrive', { start: 100, end: 260 }, 1000, 1001, { start: 100, end: 260 }],
    ['further up, the history shrinks below it', { start: 100, end: 260 }, 1000, 80, { start: 20, end: 80 }],
    ['everything goes', { start: 0, end: 40 }, 40, 0, { start: 0, end: 0 }],
  ])('%s', (_name, window, previous, count, expected) => {
    expect(afterCountChange(window, previous, count)).toEqual(expected)
  })

  it('grows by a step at the edge the reader nears and keeps within its bound', () => {
    let window = tailWindow(1000)
    for (let turn = 0; turn < 30; turn += 1) {
      window = grownUp(window)
      expect(window.end - window.start).toBeLessThanOrEqual(MAX_ROWS)
    }
    expect(window).toEqual({ start: 0, end: MAX_ROWS })
    window = grownDown(window, 1000)
    expect(window).toEqual({ start: STEP_ROWS, end: MAX_ROWS + STEP_ROWS })
    for (let turn = 0; turn < 30; turn += 1) window = grownDown(window, 1000)
    expect(window).toEqual({ start: 1000 - MAX_ROWS, end: 1000 })
  })
})
