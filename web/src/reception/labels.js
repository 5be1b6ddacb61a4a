// French labels of the reception records the host sends, and their times.
export const STATE_LABELS = {
  idle: 'Prêt à recevoir',
  running: 'Réception en cours',
  scheduled: 'Prochain passage programmé',
  paused: 'Réception en pause',
  unavailable: 'Réception indisponible',
}

export const AVAILABILITY_LABELS = {
  available: 'Arrière-plan disponible',
  disabled: 'Arrière-plan désactivé',
  'system-restricted': 'Arrière-plan limité par le système',
  unavailable: 'Arrière-plan indisponible',
}

export const OUTCOME_LABELS = {
  completed: 'Dernier passage terminé',
  partial: 'Dernier passage partiel',
  'no-relays': 'Aucun relais configuré',
  'secrets-unavailable': 'Coffre indisponible',
  'storage-error': 'Stockage indisponible',
  'network-error': 'Aucune réponse authentifiée',
  deadline: 'Délai du dernier passage atteint',
  cancelled: 'Dernier passage interrompu',
  'identity-changed': 'Identité modifiée',
  'no-identity': 'Identité indisponible',
}
export const UNKNOWN_OUTCOME = 'État du dernier passage inconnu'

export const KIND_LABELS = {
  'sync-finished': 'Synchronisation terminée',
  'schedule-accepted': 'Planification acceptée',
  'schedule-rejected': 'Planification refusée',
  'notification-accepted': 'Notification acceptée par l’API',
  'notification-observed': 'Notification observée',
  expired: 'Expiration',
}

export const TRIGGER_LABELS = {
  foreground: 'Premier plan',
  'desktop-background': 'Arrière-plan desktop',
  'android-service': 'Service Android',
  'ios-background-completion': 'Fin du passage iOS',
  'ios-app-refresh': 'Actualisation iOS',
  'ios-processing': 'Traitement différé iOS',
  'ios-widget': 'Widget iOS',
  'ios-app-intent': 'App Intent iOS',
  'ios-continued-processing': 'Synchronisation prolongée iOS',
  manual: 'Action manuelle',
  'network-restored': 'Retour du réseau',
}

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined)

/** "état. disponibilité. " of a `ReceptionStatus`. */
export function statusLine(status) {
  const state = own(STATE_LABELS, status.state) ?? status.state
  const availability =
    own(AVAILABILITY_LABELS, status.backgroundAvailability) ?? status.backgroundAvailability
  return `${state}. ${availability}. `
}

export const outcomeLabel = (outcome) => own(OUTCOME_LABELS, outcome) ?? UNKNOWN_OUTCOME
export const kindLabel = (kind) => own(KIND_LABELS, kind) ?? String(kind)
export const triggerLabel = (trigger) => own(TRIGGER_LABELS, trigger) ?? String(trigger)

/** A time in the web view's default locale, or `absent` for null. */
export function localTime(at, absent) {
  if (at === null || at === undefined) return absent
  return new Date(at).toLocaleString()
}
