// When a conversation counts as read: it is on screen and the window is visible.
export const READ_UPDATE_FAILED = 'Impossible de mettre à jour la lecture des messages. Réessayez.'

/** The frame's judgement: a peer is selected, the settings are not shown, its pane is. */
export function conversationOnScreen({ selectedPeer, view, wide }) {
  return selectedPeer !== '' && view !== 'settings' && (wide || view === 'chat')
}

export const documentVisible = () => document.visibilityState === 'visible'
