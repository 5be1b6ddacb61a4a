// `nativeBridge`: one member per host command or event subscription. It keeps the
// interface's copy of the identity generation and sends it as `expectedGeneration`
// with every command on user data, so the host refuses commands meant for an identity
// that no longer exists.
import { invoke, invokeText, listen } from '../shell/adapter.js'

export const NATIVE_IDENTITY_UNAVAILABLE = 'Identité native indisponible'
export const SESSION_CHANGED = 'Session modifiée'

let currentGeneration
let generationEpoch = 0

export function getCurrentGeneration() {
  return currentGeneration
}

export function getGenerationEpoch() {
  return generationEpoch
}

/** Back to the state of a freshly loaded page (tests). */
export function resetNativeBridge() {
  currentGeneration = undefined
  generationEpoch = 0
}

export function requireGeneration() {
  if (currentGeneration === undefined) throw new Error(NATIVE_IDENTITY_UNAVAILABLE)
  return currentGeneration
}

/** Adds `expectedGeneration` unless it is absent. */
function withGeneration(args, generation) {
  return generation === undefined ? args : { ...args, expectedGeneration: generation }
}

function repository(command, generation) {
  return invoke('native_repository', withGeneration({ command }, generation))
}

/** The same, answering the JSON text of the answer as the host wrote it. */
function repositoryText(command, generation) {
  return invokeText('native_repository', withGeneration({ command }, generation))
}

/** Runs a command that requires the generation; fails before sending without one. */
async function withRequiredGeneration(send) {
  const generation = requireGeneration()
  return send(generation)
}

export async function callWithGeneration(command) {
  const generation = currentGeneration
  generationEpoch += 1
  const epoch = generationEpoch
  const answer = await repository(command, generation)
  if (generationEpoch !== epoch) throw new Error(SESSION_CHANGED)
  currentGeneration = answer.generation
  return answer
}

async function resetIdentity() {
  const generation = currentGeneration
  generationEpoch += 1
  try {
    await repository({ operation: 'resetIdentity' }, generation)
  } finally {
    currentGeneration = undefined
  }
}

const requiring = (command, argsOf) =>
  (...params) =>
    withRequiredGeneration((generation) =>
      invoke(command, { ...argsOf(...params), expectedGeneration: generation }),
    )

const repositoryRequiring = (commandOf, send = repository) =>
  (...params) =>
    withRequiredGeneration((generation) => send(commandOf(...params), generation))

/** Subscribes to an event whose payload carries a generation; drops other generations. */
function generationFiltered(event, member) {
  return (handler) =>
    listen(event, (payload) => {
      if (currentGeneration === undefined || payload?.generation !== currentGeneration) return
      handler(payload[member])
    })
}

function unfiltered(event) {
  return (handler) => listen(event, () => handler())
}

export const nativeBridge = {
  createIdentity: (origins, seed) =>
    callWithGeneration({ operation: 'createIdentity', origins, seed: seed ?? null }),
  resetIdentity,
  publicIdentity: () => callWithGeneration({ operation: 'publicIdentity' }),

  migrationStatus: () => repository({ operation: 'migrationStatus' }),
  migrationBegin: (identity, data) => repository({ operation: 'migrationBegin', identity, data }),
  migrationFinish: (receipt) => repository({ operation: 'migrationFinish', receipt }),

  // Both answer the `Snapshot` as the host's JSON text: the application store parses
  // it only when it differs from the text it applied last.
  snapshot: repositoryRequiring(() => ({ operation: 'snapshot' }), repositoryText),
  mutate: repositoryRequiring((command) => command, repositoryText),
  diagnostics: repositoryRequiring(() => ({ operation: 'diagnostics' })),
  receptionHistory: repositoryRequiring(() => ({ operation: 'receptionHistory' })),
  takeNotification: repositoryRequiring(() => ({ operation: 'takeNotification' })),

  send: requiring('native_send', (peer, content) => ({ peer, content })),
  synchronize: requiring('native_sync', (requestId, trigger = 'manual') => ({
    request: { requestId, trigger, budgetMs: 300000, maxPasses: 1 },
  })),
  wake: requiring('native_reception_wake', () => ({})),
  visiblePeer: requiring('native_visible_peer', (peer) => ({ peer: peer ?? null })),
  receptionStatus: requiring('native_reception_status', () => ({})),
  continuedSync: requiring('native_continued_sync', (action = 'status') => ({ action })),
  iosTestMode: requiring('native_ios_test_mode', (mode) => ({ mode: mode ?? null })),

  cancel: (requestId) => invoke('native_cancel', { requestId }),
  batteryStatus: () => invoke('native_battery_settings', { open: false }),
  openBatterySettings: () => invoke('native_battery_settings', { open: true }),
  notificationPermission: () => invoke('native_notification_permission', {}),
  requestNotificationPermission: () =>
    invoke('native_notification_permission_action', { settings: false }),
  openNotificationSettings: () =>
    invoke('native_notification_permission_action', { settings: true }),
  desktopTrayAvailable: () => invoke('native_desktop_tray_available', {}),

  onReception: generationFiltered('vesk-reception', 'result'),
  onReceptionEvent: generationFiltered('vesk-reception-event', 'event'),
  onReceptionStatus: unfiltered('vesk-reception-status'),
  onNotificationPermission: unfiltered('vesk-notification-permission'),
  onNotificationActivation: unfiltered('vesk-notification-activation'),
  onForegroundActive: unfiltered('vesk-foreground-active'),
}
