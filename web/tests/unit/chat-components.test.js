import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import MessageRows from '../../src/components/chat/MessageRows.vue'

describe('MessageRows', () => {
  const row = (id, sent, content) => ({
    message: { id, sent, content, from: sent ? 'me' : 'peer', to: sent ? 'peer' : 'me' },
    time: null,
  })
  const texts = (wrapper) => wrapper.findAll('.message').map((m) => [
    m.classes('sent'),
    m.get('.message-bubble').text(),
  ])

  it('keeps a sent and a received message of the same id apart through updates', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const wrapper = mount(MessageRows, {
        props: { rows: [row('m1', true, 'Bonjour'), row('m1', false, 'Salut')], peerName: 'Alice' },
      })
      expect(texts(wrapper)).toEqual([[true, 'Vous : Bonjour'], [false, 'Alice : Salut']])
      await wrapper.setProps({
        rows: [row('m0', false, 'Avant'), row('m1', false, 'Salut'), row('m2', false, 'Encore'),
          row('m1', true, 'Bonjour'), row('m3', true, 'Fin')],
      })
      expect(texts(wrapper)).toEqual([
        [false, 'Alice : Avant'],
        [false, 'Alice : Salut'],
        [false, 'Alice : Encore'],
        [true, 'Vous : Bonjour'],
        [true, 'Vous : Fin'],
      ])
      expect(warn.mock.calls.flat().join(' ')).not.toMatch(/[Dd]uplicate keys/)
    } finally {
      warn.mockRestore()
    }
  })
})
