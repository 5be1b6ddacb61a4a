import { describe, expect, it } from 'vitest'
import { formatConversationTime } from '../../src/home/conversationTime.js'
import { messageLocalTime, messageTime } from '../../src/chat/messageTime.js'
import { submitsOnEnter } from '../../src/chat/enterKey.js'
import { anchorDrift, findAnchor, isAtBottom } from '../../src/chat/scrollAnchor.js'
import { conversationOnScreen } from '../../src/chat/readMark.js'
import {
  CAMERA_MESSAGES,
  cameraLabel,
  cameraMessage,
  isOverconstrained,
  noCameraError,
  preferredCamera,
} from '../../src/qr/cameras.js'
import { contactInitials, ownContactCode, parseContactCode } from '../../src/qr/contactCode.js'
import { outcomeLabel, statusLine } from '../../src/reception/labels.js'

const HOUR = 3_600_000
const DAY = 24 * HOUR

describe('the time beside a conversation', () => {
  const now = new Date(2026, 2, 18, 15, 40).getTime()
  const time = (at) => new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
  const weekday = (at) => new Date(at).toLocaleDateString(undefined, { weekday: 'short' })
  const dayMonth = (at) => new Date(at).toLocaleDateString(undefined, { day: 'numeric', month: 'short' })
  it.each([
    ['a minute ago', now - 60_000, time],
    ['23 hours 59 ago', now - DAY + 60_000, time],
    ['in the future', now + 5 * HOUR, time],
    ['exactly 24 hours ago', now - DAY, () => 'Hier'],
    ['47 hours ago', now - 2 * DAY + HOUR, () => 'Hier'],
    ['2 days ago', now - 2 * DAY, weekday],
    ['6 days 23 hours ago', now - 7 * DAY + HOUR, weekday],
    ['7 days ago', now - 7 * DAY, dayMonth],
    ['a year ago', now - 365 * DAY, dayMonth],
  ])('%s', (_, at, expected) => {
    expect(formatConversationTime(at, now)).toBe(expected(at))
  })

  it('nothing for a time that is not a valid timestamp', () => {
    for (const at of [null, -1, 1.5, '12', 8_640_000_000_000_001]) {
      expect(formatConversationTime(at, now)).toBe('')
    }
  })
})

describe('the date of a message', () => {
  it('is JJ/MM/AAAA à HH:MM locally and ISO in UTC with milliseconds', () => {
    const at = new Date(2026, 0, 5, 7, 3, 9, 42).getTime()
    expect(messageTime(at)).toEqual({ iso: new Date(at).toISOString(), text: '05/01/2026 à 07:03' })
    expect(messageTime(at).iso).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(messageLocalTime(new Date(2026, 11, 31, 23, 59).getTime())).toBe('31/12/2026 à 23:59')
  })

  it('the epoch is a date; anything else but an integer in range is none', () => {
    expect(messageTime(0).iso).toBe('1970-01-01T00:00:00.000Z')
    for (const invalid of [-1, 1.5, '1000', null, undefined, NaN, 8_640_000_000_000_001]) {
      expect(messageTime(invalid)).toBeNull()
    }
    expect(messageTime(8_640_000_000_000_000)).not.toBeNull()
  })
})

describe('Enter in the composer', () => {
  const key = (extra = {}) => ({ key: 'Enter', shiftKey: false, isComposing: false, keyCode: 13, ...extra })
  it.each([
    ['plain Enter', key(), false, true],
    ['Shift+Enter', key({ shiftKey: true }), false, false],
    ['during a composition', key({ isComposing: true }), false, false],
    ['key code 229', key({ keyCode: 229 }), false, false],
    ['with a coarse pointer', key(), true, false],
    ['another key', key({ key: 'a' }), false, false],
  ])('%s', (_, event, coarse, submits) => {
    expect(submitsOnEnter(event, coarse)).toBe(submits)
  })
})

describe('the reading position', () => {
  const box = (top, height) => ({ top, bottom: top + height, height })
  function history({ top = 100, height = 300, scrollTop = 0, scrollHeight = 1000, messages = [] }) {
    const elements = messages.map(([messageTop, messageHeight]) => {
      const element = { rect: box(messageTop, messageHeight) }
      element.getBoundingClientRect = () => element.rect
      return element
    })
    return {
      scrollTop,
      scrollHeight,
      clientHeight: height,
      elements,
      getBoundingClientRect: () => box(top, height),
      querySelectorAll: () => elements,
      contains: (element) => elements.includes(element),
    }
  }

  it('is at the bottom within 64 pixels of the end', () => {
    expect(isAtBottom(history({ scrollTop: 637 }))).toBe(true)
    expect(isAtBottom(history({ scrollTop: 636 }))).toBe(false)
  })

  it('the anchor is the first message overlapping the visible box', () => {
    const container = history({ messages: [[20, 80], [90, 50], [150, 50]] })
    const anchor = findAnchor(container)
    expect(anchor.element).toBe(container.elements[1])
    expect(anchor.offset).toBe(-10)
    expect(findAnchor(history({ messages: [[0, 100], [400, 10]] }))).toBeNull()
  })

  it('drift is how far the anchor moved, ignored within half a pixel or once it left', () => {
    const container = history({ messages: [[90, 50]] })
    const anchor = findAnchor(container)
    container.elements[0].rect = box(90.4, 50)
    expect(anchorDrift(container, anchor)).toBe(0)
    container.elements[0].rect = box(170, 50)
    expect(anchorDrift(container, anchor)).toBe(80)
    container.elements.pop()
    expect(anchorDrift(container, anchor)).toBe(0)
    expect(anchorDrift(container, null)).toBe(0)
  })

  it('a conversation is on screen with a peer, outside the settings, in its pane', () => {
    const cases = [
      [{ selectedPeer: 'p', view: 'chat', wide: false }, true],
      [{ selectedPeer: 'p', view: 'home', wide: false }, false],
      [{ selectedPeer: 'p', view: 'home', wide: true }, true],
      [{ selectedPeer: 'p', view: 'settings', wide: true }, false],
      [{ selectedPeer: '', view: 'chat', wide: true }, false],
    ]
    for (const [frame, expected] of cases) expect(conversationOnScreen(frame)).toBe(expected)
  })
})

describe('contact codes', () => {
  it('the own code holds exactly the two keys, in order, without white space', () => {
    expect(ownContactCode('I', 'E')).toBe('{"identity":"I","encryption":"E"}')
  })

  it('a read code needs both keys; a name is optional; other members are ignored', () => {
    expect(parseContactCode('{"identity":"I","encryption":"E","name":"Ana","x":1}')).toEqual({
      identity: 'I',
      encryption: 'E',
      name: 'Ana',
    })
    expect(parseContactCode('{"encryption":"E","identity":"I"}')).toEqual({ identity: 'I', encryption: 'E', name: '' })
    for (const text of ['{"identity":"I"}', '{"identity":"","encryption":"E"}', '{"identity":1,"encryption":"E"}', 'null', '"x"', '[1]']) {
      expect(parseContactCode(text)).toBeNull()
    }
    expect(() => parseContactCode('bonjour')).toThrow()
  })

  it.each([
    ['', '?'],
    ['   ', '?'],
    ['ana', 'AN'],
    ['A', 'A'],
    ['Jean Dupont', 'JD'],
    ['  marie claire de la tour ', 'MT'],
    ['Élise  Ørsted', 'ÉØ'],
  ])('initials of %j are %j', (name, initials) => {
    expect(contactInitials(name)).toBe(initials)
  })
})

describe('cameras', () => {
  it('names unlabelled cameras by position and prefers a rear or external one', () => {
    expect(cameraLabel({ id: 'a', label: '  ' }, 1)).toBe('Caméra 2')
    expect(cameraLabel({ id: 'a', label: ' Webcam ' }, 0)).toBe('Webcam')
    const front = { id: 'f', label: 'Front camera' }
    for (const label of ['Back', 'REAR lens', 'environment', 'External USB', 'Caméra arrière', 'camera arriere', 'Webcam externe']) {
      expect(preferredCamera([front, { id: 'r', label }]).id).toBe('r')
    }
    expect(preferredCamera([front, { id: 'x', label: '' }])).toBe(front)
    expect(preferredCamera([])).toBeNull()
  })

  const platformError = (name, message = '') => new DOMException(message, name)
  it.each([
    ['a refused permission', platformError('NotAllowedError'), CAMERA_MESSAGES.denied],
    ['a permission text', 'Error getting userMedia, error = NotAllowedError: Permission denied', CAMERA_MESSAGES.denied],
    ['a refusal in French', new Error('Accès refusé'), CAMERA_MESSAGES.denied],
    ['no camera', noCameraError(), CAMERA_MESSAGES.missing],
    ['"no camera found"', 'No camera found', CAMERA_MESSAGES.missing],
    ['a NotFoundError text', 'error = NotFoundError: Requested device not found', CAMERA_MESSAGES.missing],
    ['a busy camera', platformError('NotReadableError'), CAMERA_MESSAGES.busy],
    ['"could not start"', 'Could not start video source', CAMERA_MESSAGES.busy],
    ['"déjà occupée"', new Error('Caméra occupée'), CAMERA_MESSAGES.busy],
    ['no streaming', 'Camera streaming not supported by the browser.', CAMERA_MESSAGES.unsupported],
    ['no media devices', 'mediaDevices not supported', CAMERA_MESSAGES.unsupported],
    ['an over-constraint', 'Error getting userMedia, error = OverconstrainedError: ', CAMERA_MESSAGES.overconstrained],
    ['an invalid constraint', new Error('Invalid constraint'), CAMERA_MESSAGES.overconstrained],
    ['anything else', new Error('boom'), 'Impossible de démarrer la caméra : boom'],
    ['a text', 'it broke', 'Impossible de démarrer la caméra : it broke'],
  ])('%s', (_, error, message) => {
    expect(cameraMessage(error)).toBe(message)
  })

  it('the name counts only for exceptions of the web platform; the order decides', () => {
    const named = new Error('x')
    named.name = 'NotAllowedError'
    expect(cameraMessage(named)).toBe('Impossible de démarrer la caméra : x')
    expect(cameraMessage(platformError('NotFoundError', 'permission denied'))).toBe(CAMERA_MESSAGES.denied)
    expect(isOverconstrained({ name: 'OverconstrainedError', message: '' })).toBe(true)
    expect(isOverconstrained(new Error('NotReadableError'))).toBe(false)
  })
})

describe('reception labels', () => {
  it('the status line and outcomes, unknown ones included', () => {
    expect(statusLine({ state: 'scheduled', backgroundAvailability: 'system-restricted' })).toBe(
      'Prochain passage programmé. Arrière-plan limité par le système. ',
    )
    expect(outcomeLabel('deadline')).toBe('Délai du dernier passage atteint')
    for (const outcome of ['busy', 'unknown', 'toString', 'later']) {
      expect(outcomeLabel(outcome)).toBe('État du dernier passage inconnu')
    }
  })
})
