import { describe, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import VeskLogo from '../../src/components/common/VeskLogo.vue'
import UiDialog from '../../src/components/common/UiDialog.vue'
import ActionDialog from '../../src/components/common/ActionDialog.vue'
import faviconSource from '../../public/favicon.svg?raw'


describe('VeskLogo', () => {
  it('draws the network mark of the page icon at the given size', () => {
    const logo = mount(VeskLogo, { props: { size: 24 } })
    const svg = logo.get('svg')
    expect(svg.attributes()).toMatchObject({
      viewBox: '0 0 64 64',
      width: '24',
      height: '24',
      role: 'img',
      'aria-label': 'Vesk',
    })
    expect(svg.find('rect').attributes()).toMatchObject({ rx: '14', fill: '#0a0a0b' })
    expect(svg.findAll('line')).toHaveLength(8)
    const discs = svg.findAll('circle').map((c) => [c.attributes('r'), c.attributes('fill') ?? 'group'])
    expect(discs.filter(([r]) => r === '3.5')).toHaveLength(4)
    expect(discs.map(([r]) => r).slice(4)).toEqual(['6', '2.5'])
  })

  it('defaults to 40 pixels, and instances share one drawing', () => {
    const first = mount(VeskLogo)
    const second = mount(VeskLogo, { props: { size: 64 } })
    expect(first.get('svg').attributes('width')).toBe('40')
    expect(first.get('svg').html().replace(/width="40" height="40"/, '')).toBe(
      second.get('svg').html().replace(/width="64" height="64"/, ''),
    )
  })

  it('the drawing is the page icon file', () => {
    const icon = new DOMParser().parseFromString(faviconSource, 'image/svg+xml')
    const logo = mount(VeskLogo)
    expect(logo.findAll('line, circle, rect')).toHaveLength(
      icon.querySelectorAll('line, circle, rect').length,
    )
  })
})

function mountDialog(props = {}, slots = {}) {
  return mount(UiDialog, {
    props: { open: true, title: 'Titre', description: 'Texte', ...props },
    slots: { default: '<input id="field" />', footer: '<button id="ok">OK</button>', ...slots },
    attachTo: document.body,
  })
}

const dialogElement = () => document.body.querySelector('dialog')

describe('UiDialog', () => {
  it('opens modally, labelled by its title and described by its text', async () => {
    const wrapper = mountDialog()
    await flushPromises()
    const dialog = dialogElement()
    expect(dialog.open).toBe(true)
    const title = document.getElementById(dialog.getAttribute('aria-labelledby'))
    expect(title.tagName).toBe('H2')
    expect(title.textContent).toBe('Titre')
    expect(document.getElementById(dialog.getAttribute('aria-describedby')).textContent.trim()).toBe('Texte')
    expect(dialog.querySelector('[aria-label="Fermer la fenêtre"]').textContent.trim()).toBe('✕')
    expect(document.activeElement).toBe(dialog.querySelector('[aria-label="Fermer la fenêtre"]'))
    wrapper.unmount()
  })

  it('asks to close on Escape, the backdrop and its close button', async () => {
    const wrapper = mountDialog()
    await flushPromises()
    const dialog = dialogElement()
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    const cancel = new Event('cancel', { cancelable: true })
    dialog.dispatchEvent(cancel)
    expect(cancel.defaultPrevented).toBe(true)
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    dialog.querySelector('[aria-label="Fermer la fenêtre"]').click()
    dialog.querySelector('#ok').click()
    expect(wrapper.emitted('close')).toHaveLength(4)
    expect(dialog.open).toBe(true)
    wrapper.unmount()
  })

  it('while busy nothing closes it, and it says so', async () => {
    const wrapper = mountDialog({ busy: true })
    await flushPromises()
    const dialog = dialogElement()
    expect(dialog.getAttribute('aria-busy')).toBe('true')
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }))
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(dialog.querySelector('[aria-label="Fermer la fenêtre"]').disabled).toBe(true)
    expect(wrapper.emitted('close')).toBeUndefined()
    wrapper.unmount()
  })

  it('gives the focus back on closing, unless that element left the document', async () => {
    const before = document.createElement('button')
    document.body.append(before)
    before.focus()
    const wrapper = mountDialog({ open: false })
    await wrapper.setProps({ open: true })
    await flushPromises()
    expect(document.activeElement).not.toBe(before)
    await wrapper.setProps({ open: false })
    expect(dialogElement().open).toBe(false)
    expect(document.activeElement).toBe(before)

    await wrapper.setProps({ open: true })
    await flushPromises()
    before.remove()
    await wrapper.setProps({ open: false })
    expect(document.activeElement).not.toBe(before)
    wrapper.unmount()
  })

  it('does not open when closed again before the next render', async () => {
    const wrapper = mountDialog({ open: false })
    wrapper.setProps({ open: true })
    await nextTick()
    await wrapper.setProps({ open: false })
    await flushPromises()
    expect(dialogElement().open).toBe(false)
    wrapper.unmount()
  })
})

describe('ActionDialog', () => {
  const footerButtons = () => Array.from(dialogElement().querySelectorAll('.dialog-footer button'))

  it('enables its action only when ready and not busy, with the label of each state', async () => {
    const cases = [
      { ready: false, busy: false, cancel: false, act: true, label: 'Valider' },
      { ready: true, busy: false, cancel: false, act: false, label: 'Valider' },
      { ready: true, busy: true, cancel: true, act: true, label: 'Validation…' },
      { ready: false, busy: true, cancel: true, act: true, label: 'Validation…' },
    ]
    for (const { ready, busy, cancel, act, label } of cases) {
      const wrapper = mount(ActionDialog, {
        props: { open: true, title: 'Titre', action: 'Valider', busyAction: 'Validation…', ready, busy },
        attachTo: document.body,
      })
      try {
        await flushPromises()
        const [cancelButton, actButton] = footerButtons()
        expect([cancelButton.textContent.trim(), cancelButton.disabled]).toEqual(['Annuler', cancel])
        expect([actButton.textContent.trim(), actButton.disabled]).toEqual([label, act])
      } finally {
        wrapper.unmount()
      }
    }
  })

  it('shows the body, then the error as an alert; cancelling asks to close, the action acts', async () => {
    const wrapper = mount(ActionDialog, {
      props: { open: true, title: 'Titre', action: 'Supprimer', busyAction: '…', tone: 'danger', ready: true },
      slots: { default: '<input id="field" />' },
      attachTo: document.body,
    })
    try {
      await flushPromises()
      expect(dialogElement().querySelector('[role="alert"]')).toBeNull()
      await wrapper.setProps({ error: 'Échec.' })
      const body = dialogElement().querySelector('.dialog-body')
      expect(Array.from(body.children).map((c) => c.id || c.getAttribute('role'))).toEqual(['field', 'alert'])
      expect(body.querySelector('[role="alert"]').className).toBe('ui-feedback error')
      expect(body.querySelector('[role="alert"]').textContent).toBe('Échec.')
      const [cancelButton, actButton] = footerButtons()
      expect(actButton.className).toBe('ui-button danger')
      cancelButton.click()
      dialogElement().querySelector('[aria-label="Fermer la fenêtre"]').click()
      actButton.click()
      expect(wrapper.emitted('close')).toHaveLength(2)
      expect(wrapper.emitted('act')).toHaveLength(1)
    } finally {
      wrapper.unmount()
    }
  })
})

describe('UiDialog focus trap', () => {
  // happy-dom lays nothing out; every element takes up space here but a hidden one.
  function laidOut() {
    const original = Element.prototype.getClientRects
    Element.prototype.getClientRects = function () {
      return this.closest('[hidden]') ? [] : [{ width: 1, height: 1 }]
    }
    return () => (Element.prototype.getClientRects = original)
  }

  const tab = (shiftKey = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true })
    document.activeElement.dispatchEvent(event)
    return event.defaultPrevented
  }

  it('Tab wraps from the last to the first and Shift+Tab back, skipping what cannot take focus', async () => {
    const restore = laidOut()
    const wrapper = mountDialog(
      {},
      {
        default: '<input id="field" /><button id="off" disabled>x</button><span hidden><input id="hidden" /></span>',
        footer: '<button id="ok">OK</button>',
      },
    )
    await flushPromises()
    const close = document.querySelector('[aria-label="Fermer la fenêtre"]')
    expect(document.activeElement).toBe(close)
    expect(tab(true)).toBe(true)
    expect(document.activeElement.id).toBe('ok')
    expect(tab()).toBe(true)
    expect(document.activeElement).toBe(close)
    expect(tab()).toBe(false) // in the middle the browser moves on by itself
    document.getElementById('field').focus()
    expect(tab(true)).toBe(false)
    wrapper.unmount()
    restore()
  })

  it('with nothing to focus the dialog itself takes the focus', async () => {
    const restore = laidOut()
    const wrapper = mountDialog({ busy: true }, { default: '<p>Texte</p>', footer: '<span />' })
    await flushPromises()
    dialogElement().focus()
    expect(tab()).toBe(true)
    expect(document.activeElement).toBe(dialogElement())
    wrapper.unmount()
    restore()
  })
})
