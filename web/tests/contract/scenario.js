// The fixed scenario of the contract test: the calls the web interface makes (and a few
// it must never get wrong), in an order that keeps the real host's poll loop predictable.
// Reception status is only asked for once a `settle` has seen the loop reach a state
// different from the one before: paused (the window unfocused and background reception
// off, so no trigger) or unavailable (a run without relays, "no-relays"). Relays are only
// configured while the loop is paused, and only on loopback: a run that tries a relay
// records its failure and raises the store's revision whenever it happens to end.
import { keyOf } from '../support/fake-shell/index.js'

export const ALICE = keyOf('contract:alice')
export const ALICE_ENCRYPTION = keyOf('contract:alice-encryption')
export const BOB = keyOf('contract:bob')
export const BOB_ENCRYPTION = keyOf('contract:bob-encryption')
export const CAROL = keyOf('contract:carol')
/** Keys the scenario writes itself; every other key in an answer is generated. */
export const FIXED_KEYS = new Set([ALICE, ALICE_ENCRYPTION, BOB, BOB_ENCRYPTION, CAROL])

const PHRASE =
  'abandon ability able about above absent absorb abstract absurd abuse access accident'

const call = (name, cmd, args) => ({ name, cmd, args })
const control = (name, fields = {}) => ({ name: `control ${name}`, control: name, fields })
const repository = (name, command, expectedGeneration) =>
  call(
    name,
    'native_repository',
    expectedGeneration === undefined ? { command } : { command, expectedGeneration },
  )
/** A repository command in its object form. */
const op = (name, operation, members = {}, expectedGeneration = undefined) =>
  repository(name, { operation, ...members }, expectedGeneration)
const create = (seed, origins = []) => ({ seed, origins })
const status = (name, expectedGeneration) =>
  call(name, 'native_reception_status', { expectedGeneration })
const wake = (name, expectedGeneration) =>
  call(name, 'native_reception_wake', { expectedGeneration })
const visiblePeer = (name, peer, expectedGeneration) =>
  call(name, 'native_visible_peer', { peer, expectedGeneration })
const send = (name, peer, content, expectedGeneration) =>
  call(name, 'native_send', { peer, content, expectedGeneration })
/** "native_sync" with a manual one-pass request of one second, then `request`. */
const sync = (name, request, expectedGeneration) =>
  call(name, 'native_sync', {
    request: { trigger: 'manual', budgetMs: 1000, maxPasses: 1, ...request },
    expectedGeneration,
  })
const relays = (origins, mode = 'configured') => ({ origins, mode })

const settings = (
  backgroundEnabled,
  notificationsEnabled = true,
  notificationContent = 'contact',
) => ({
  backgroundEnabled,
  notificationsEnabled,
  notificationContent,
})
const contact = (id, identityPublicKey, encryptionPublicKey, addedAt, name) => ({
  id,
  identityPublicKey,
  encryptionPublicKey,
  ...(name === undefined ? {} : { name }),
  addedAt,
})

const beforeAnyIdentity = [
  control('permission', { value: 'granted' }),
  call('permission before any identity', 'native_notification_permission'),
  call('tray', 'native_desktop_tray_available'),
  op('publicIdentity without identity', 'publicIdentity'),
  op('snapshot without identity', 'snapshot'),
  op('snapshot without identity, a generation', 'snapshot', {}, 0),
  op('migrationStatus without identity', 'migrationStatus'),
  op('takeNotification without identity', 'takeNotification', {}, 0),
  status('status without identity', 0),
  wake('wake without identity', 0),
  visiblePeer('visible peer without identity', ALICE, 0),
  send('send without identity', ALICE, 'x', 0),
  op('resetIdentity without identity', 'resetIdentity'),
]

const firstIdentity = [
  op('createIdentity from a phrase, any generation', 'createIdentity', create(PHRASE), 7),
  op('updateSettings: background off', 'updateSettings', { settings: settings(false) }, 1),
  control('window', { visible: true, focused: false }),
  control('settle', { loopState: 'paused' }),
  status('status paused', 1),
  status('status, an older generation', 0),
  status('status, a newer generation', 2),
  op('receptionHistory after the first runs', 'receptionHistory', {}, 1),
  control('permission', { value: 'unavailable' }),
  status('status, permission unreadable', 1),
  call('permission unreadable', 'native_notification_permission'),
  control('permission', { value: 'denied' }),
  status('status, permission denied', 1),
  call('permission denied', 'native_notification_permission'),
  control('permission', { value: 'granted' }),
  wake('wake', 1),
  wake('wake, stale', 0),
  visiblePeer('visible peer, window unfocused', ALICE, 1),
  visiblePeer('visible peer, stale', ALICE, 2),
  op('createIdentity again, no generation', 'createIdentity', create(PHRASE)),
  op('createIdentity again, stale', 'createIdentity', create(PHRASE), 0),
  op(
    'createIdentity again, the same phrase',
    'createIdentity',
    create(PHRASE, ['127.0.0.1:9']),
    1,
  ),
  op('publicIdentity, right generation', 'publicIdentity', {}, 2),
  op('publicIdentity, stale generation', 'publicIdentity', {}, 1),
  op('publicIdentity, no generation', 'publicIdentity'),
  op('createIdentity without seed', 'createIdentity', create(null, ['127.0.0.1:9']), 2),
  op('publicIdentity of the new identity', 'publicIdentity', {}, 3),
  op('snapshot of the replaced identity', 'snapshot', {}, 3),
  op('snapshot, stale', 'snapshot', {}, 2),
  op('snapshot, no generation', 'snapshot'),
  op('receptionHistory after the replacement', 'receptionHistory', {}, 3),
  control('settle', { loopState: 'paused' }),
  status('status after the replacement', 3),
]

const contacts = [
  op(
    'putContact',
    'putContact',
    { contact: contact('c-alice', ALICE, ALICE_ENCRYPTION, 1700000000000) },
    3,
  ),
  op(
    'putContact with a name',
    'putContact',
    { contact: contact('c-bob', BOB, BOB_ENCRYPTION, 1700000000001.5, 'Bob') },
    3,
  ),
  op(
    'putContact replacing one',
    'putContact',
    { contact: contact('c-bob', BOB, BOB_ENCRYPTION, 1700000000002, 'Robert') },
    3,
  ),
  op(
    'putContact, a short key',
    'putContact',
    { contact: contact('c-x', 'c2hvcnQ', ALICE_ENCRYPTION, 1) },
    3,
  ),
  op(
    'putContact, stale',
    'putContact',
    { contact: contact('c-carol', CAROL, ALICE_ENCRYPTION, 1) },
    2,
  ),
  op('removeContact', 'removeContact', { identity: BOB }, 3),
  op('removeContact, not a contact', 'removeContact', { identity: CAROL }, 3),
  send('send without relays', ALICE, 'Bonjour', 3),
  send('send to a stranger', CAROL, 'Bonjour', 3),
  send('send, stale', ALICE, 'Bonjour', 2),
  send('send, too long and no relays', ALICE, 'x'.repeat(8177), 3),
]

const reading = [
  control('receive', {
    message: { id: 'm-1', content: 'Salut', from: ALICE, timestamp: 1700000001000 },
  }),
  op('snapshot with an unread message', 'snapshot', {}, 3),
  op('markRead without a visible peer', 'markRead', { peer: ALICE }, 3),
  control('window', { visible: true, focused: true }),
  visiblePeer('visible peer, window in view', ALICE, 3),
  op('markRead of another peer', 'markRead', { peer: BOB }, 3),
  op('markRead of the visible peer', 'markRead', { peer: ALICE }, 3),
  op('markRead, nothing left unread', 'markRead', { peer: ALICE }, 3),
  op('markRead, stale', 'markRead', { peer: ALICE }, 2),
  visiblePeer('visible peer cleared', null, 3),
  control('settle', { loopState: 'unavailable' }),
  status('status after a run without relays', 3),
  op('receptionHistory after a run without relays', 'receptionHistory', {}, 3),
]

const relaysAndNotifications = [
  control('window', { visible: true, focused: false }),
  control('settle', { loopState: 'paused' }),
  op(
    'configureRelays, one invalid',
    'configureRelays',
    relays(['relay.example:443', 'not a relay']),
    3,
  ),
  op('configureRelays, no port', 'configureRelays', relays(['relay.example']), 3),
  op('configureRelays', 'configureRelays', relays(['127.0.0.1:9', 'localhost:10']), 3),
  op('configureRelays, automatic', 'configureRelays', relays([], 'automatic'), 3),
  op('configureRelays, none', 'configureRelays', relays([]), 3),
  op('updateSettings', 'updateSettings', { settings: settings(false, false, 'generic') }, 3),
  op('updateSettings, stale', 'updateSettings', { settings: settings(false) }, 1),
  op('takeNotification, none', 'takeNotification', {}, 3),
  control('activate', { id: 'contract-click-1' }),
  op('takeNotification after a click', 'takeNotification', {}, 3),
  op('takeNotification, taken', 'takeNotification', {}, 3),
  control('activate', { id: 'contract-click-2' }),
  control('activate', { id: 'contract-click-3' }),
  op('takeNotification after two clicks', 'takeNotification', {}, 3),
  op('takeNotification after two clicks, again', 'takeNotification', {}, 3),
  op('takeNotification, stale', 'takeNotification', {}, 2),
  op('deleteConversation', 'deleteConversation', { peer: ALICE }, 3),
  sync(
    'sync, a background trigger and a stale generation',
    { requestId: 'r-1', trigger: 'desktop-background' },
    0,
  ),
  sync('sync, stale', { requestId: 'r-2' }, 0),
  // A run records its attempt, which the fake does not: no history or status after these.
  sync('sync without relays', { requestId: 'r-5', maxPasses: 3 }, 3),
  sync('sync, an empty request id', { requestId: '', trigger: 'foreground' }, 3),
  sync('sync, a request id of 129 bytes', { requestId: 'r'.repeat(129) }, 3),
  call('cancel, an unknown id', 'native_cancel', { requestId: 'r-unknown' }),
]

const fixedAnswers = [
  call('battery settings, open', 'native_battery_settings', { open: true }),
  call('battery settings, not open', 'native_battery_settings', { open: false }),
  call('test mode', 'native_ios_test_mode', { mode: 'widget', expectedGeneration: 99 }),
  call('test mode, no mode', 'native_ios_test_mode', { mode: null, expectedGeneration: 0 }),
  ...['status', 'submit', 'cancel'].map((action) =>
    call(`continued sync, ${action}`, 'native_continued_sync', { action, expectedGeneration: 42 }),
  ),
  call('permission action, request', 'native_notification_permission_action', { settings: false }),
]

const malformed = [
  call('wake, no generation', 'native_reception_wake', {}),
  wake('wake, generation a text', '1'),
  wake('wake, generation negative', -1),
  wake('wake, generation fractional', 1.5),
  wake('wake, generation null', null),
  status('status, generation a boolean', true),
  call('visible peer, peer a number', 'native_visible_peer', { peer: 5 }),
  call('visible peer, no generation', 'native_visible_peer', { peer: ALICE }),
  call('send, no content', 'native_send', { peer: ALICE, expectedGeneration: 3 }),
  send('send, content a number', ALICE, 7, 3),
  call('cancel, no id', 'native_cancel', {}),
  call('battery settings, open a number', 'native_battery_settings', { open: 1 }),
  call('test mode, unknown mode', 'native_ios_test_mode', { mode: 'bogus', expectedGeneration: 1 }),
  call(
    'continued sync, unknown action',
    'native_continued_sync',
    { action: 'run', expectedGeneration: 1 },
  ),
  call(
    'permission action, settings a text',
    'native_notification_permission_action',
    { settings: 'true' },
  ),
  sync('sync, unknown trigger', { requestId: 'r-4', trigger: 'sometime' }, 3),
  sync('sync, no request id', { requestId: undefined }, 3),
  sync('sync, two passes', { requestId: 'r-3', maxPasses: 2 }, 3),
  call('repository, no command', 'native_repository', {}),
  call('repository, command a text', 'native_repository', { command: 'snapshot' }),
  call('repository, command null', 'native_repository', { command: null }),
  repository('repository, no operation', {}, 3),
  repository('repository, an empty array', [], 3),
  repository('repository, operation a number', { operation: 6 }, 3),
  op('repository, unknown operation', 'Snapshot', {}, 3),
  op('repository, createIdentity without origins', 'createIdentity', { seed: PHRASE }, 3),
  op('repository, putContact without contact', 'putContact', {}, 3),
  op('repository, markRead peer a number', 'markRead', { peer: 5 }, 3),
  op('repository, configureRelays unknown mode', 'configureRelays', relays([], 'sometimes'), 3),
  op(
    'repository, updateSettings unknown content',
    'updateSettings',
    { settings: { ...settings(false), notificationContent: 'hidden' } },
    3,
  ),
  op(
    'repository, updateSettings a member missing',
    'updateSettings',
    { settings: { backgroundEnabled: false, notificationsEnabled: true } },
    3,
  ),
  op(
    'repository, putContact addedAt a text',
    'putContact',
    { contact: { ...contact('c-x', CAROL, ALICE_ENCRYPTION, 1), addedAt: 'now' } },
    3,
  ),
  op(
    'repository, configureRelays origins a text',
    'configureRelays',
    relays('relay.example:443'),
    3,
  ),
  repository('repository, array form', ['markRead', ALICE], 3),
  repository('repository, array form too long', ['markRead', ALICE, 'more'], 3),
  repository('repository, array form without members', ['snapshot', 1, 2], 3),
  repository('repository, array form too short', ['markRead'], 3),
  op('repository, resetIdentity with a further member', 'resetIdentity', { extra: 1 }, 2),
  call(
    'repository, generation negative',
    'native_repository',
    { command: { operation: 'snapshot' }, expectedGeneration: -3 },
  ),
  call(
    'repository, generation a text',
    'native_repository',
    { command: { operation: 'snapshot' }, expectedGeneration: '3' },
  ),
  call('an unknown command', 'native_bogus', {}),
  call('a command of another case', 'Native_send', {}),
]

const reset = [
  op('resetIdentity, stale', 'resetIdentity', {}, 2),
  op('resetIdentity', 'resetIdentity', {}, 3),
  op('publicIdentity after the reset', 'publicIdentity'),
  op('snapshot after the reset', 'snapshot', {}, 4),
  op('migrationStatus after the reset', 'migrationStatus'),
  status('status after the reset', 4),
  // Without relays: a run that tried one would change the store's revision at its own time.
  op('createIdentity after the reset', 'createIdentity', create(PHRASE)),
  op('snapshot of the new identity', 'snapshot', {}, 5),
]

export const SCENARIO = [
  ...beforeAnyIdentity,
  ...firstIdentity,
  ...contacts,
  ...reading,
  ...relaysAndNotifications,
  ...fixedAnswers,
  ...malformed,
  ...reset,
]
