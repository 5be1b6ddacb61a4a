// Checks the core's envelopes, signatures and relay answers against tweetnacl,
// an independent implementation. Reads the core's side from the JSON file named
// by the first argument, writes what it made for the core to the second, and
// exits non-zero with a message when a check fails.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const nacl = require('tweetnacl');

const b64 = (text) => new Uint8Array(Buffer.from(text, 'base64url'));
const text64 = (bytes) => Buffer.from(bytes).toString('base64url');
const utf8 = (text) => new Uint8Array(Buffer.from(text, 'utf8'));
const sha256 = (bytes) => new Uint8Array(crypto.createHash('sha256').update(bytes).digest());
const concat = (a, b) => new Uint8Array([...a, ...b]);

// The core's box key: SHA-256 of NaCl's box precomputation.
const boxKey = (peerPublic, ownSecret) => sha256(nacl.box.before(b64(peerPublic), b64(ownSecret)));

const signedEnvelopeText = (e) =>
  JSON.stringify({
    to: e.to,
    from: e.from,
    ciphertext: e.ciphertext,
    nonce: e.nonce,
    timestamp: e.timestamp,
    messageId: e.messageId,
  });

const [inputPath, outputPath] = process.argv.slice(2);
const input = JSON.parse(fs.readFileSync(inputPath, 'utf8'));
const { alice, bob } = input;

// Key derivation from a seed.
{
  const seed = new Uint8Array(Buffer.from(input.seed, 'hex'));
  const e = sha256(concat(seed, utf8('encryption')));
  const d = sha256(concat(seed, utf8('identity')));
  const pair = nacl.sign.keyPair.fromSeed(d);
  assert.equal(alice.encryptionSecretKey, text64(e), 'encryptionSecretKey');
  assert.equal(alice.encryptionPublicKey, text64(nacl.box.keyPair.fromSecretKey(e).publicKey),
    'encryptionPublicKey');
  assert.equal(alice.identityPublicKey, text64(pair.publicKey), 'identityPublicKey');
  assert.equal(alice.identitySecretKey, text64(pair.secretKey), 'identitySecretKey');
}

// The core's envelope from alice to bob: signature, then the box.
{
  const e = input.envelope;
  assert.ok(nacl.sign.detached.verify(utf8(signedEnvelopeText(e)), b64(e.signature), b64(e.from)),
    'envelope signature');
  const opened = nacl.secretbox.open(b64(e.ciphertext), b64(e.nonce),
    boxKey(alice.encryptionPublicKey, bob.encryptionSecretKey));
  assert.ok(opened !== null, 'envelope box does not open');
  assert.equal(Buffer.from(opened).toString('utf8'), input.message, 'envelope message');
}

// The core's authorisations.
{
  const p = input.pollData;
  for (const [purpose, signature] of [['poll', p.signature], ['search', p.delegationSignature]]) {
    const text = JSON.stringify(['vesk-envelope-retrieval-v2', purpose, p.to, p.relayPublicKey,
      p.nonce, p.timestamp, null, null, null]);
    assert.ok(nacl.sign.detached.verify(utf8(text), b64(signature), b64(alice.identityPublicKey)),
      `${purpose} signature`);
  }
  const a = input.acknowledgement;
  const text = JSON.stringify(['acknowledgeEnvelope', a.to, a.messageId, a.timestamp]);
  assert.ok(nacl.sign.detached.verify(utf8(text), b64(a.signature), b64(alice.identityPublicKey)),
    'acknowledgement signature');
}

// An envelope from bob to alice, sealed and signed here.
const reply = (() => {
  const nonce = nacl.randomBytes(24);
  const box = nacl.secretbox(utf8(input.reply), nonce,
    boxKey(alice.encryptionPublicKey, bob.encryptionSecretKey));
  const e = {
    to: alice.identityPublicKey,
    from: bob.identityPublicKey,
    ciphertext: text64(box),
    nonce: text64(nonce),
    timestamp: input.now,
    messageId: 'node-1',
  };
  e.signature = text64(nacl.sign.detached(utf8(signedEnvelopeText(e)), b64(bob.identitySecretKey)));
  return e;
})();

// A relay's answer to the core's request, and copies with one byte changed in
// each member.
const relay = nacl.sign.keyPair.fromSeed(sha256(utf8('node relay')));
const relayPublicKey = text64(relay.publicKey);
const requestHash = text64(sha256(utf8(JSON.stringify(input.request))));
const answer = (fields) => {
  const auth = {
    publicKey: fields.publicKey,
    requestId: fields.requestId,
    requestHash: fields.requestHash,
    timestamp: fields.timestamp,
    signature: fields.signature,
  };
  return JSON.stringify({ type: fields.type, data: fields.data, auth });
};
const sound = {
  type: 'pollEnvelopesResponse',
  data: {
    envelopes: [reply],
    ratio: 0.1,
    big: 1e21,
    small: 5e-7,
    negative: -12.5,
    text: 'é\u2028"\\\u0001',
    10: 'ten',
    2: [true, false, null],
    nested: { b: 1, a: 2, 1: 'one' },
  },
  publicKey: relayPublicKey,
  requestId: input.request.requestId,
  requestHash,
  timestamp: input.now,
};
const signedAnswerText = (f) =>
  JSON.stringify(['vesk-client-response-v1', f.publicKey, f.requestId, f.timestamp, f.requestHash,
    f.type, f.data]);
sound.signature = text64(nacl.sign.detached(utf8(signedAnswerText(sound)), relay.secretKey));

// One character changed, keeping base64url texts valid and of their length.
const changeOne = (text) => {
  const i = Math.floor(text.length / 2);
  const c = text[i] === 'A' ? 'B' : 'A';
  return text.slice(0, i) + c + text.slice(i + 1);
};
const tampered = [
  ['type', { ...sound, type: changeOne(sound.type) }],
  ['data', { ...sound, data: { ...sound.data, ratio: 0.2 } }],
  ['publicKey', { ...sound, publicKey: changeOne(sound.publicKey) }],
  ['requestId', { ...sound, requestId: changeOne(sound.requestId) }],
  ['requestHash', { ...sound, requestHash: changeOne(sound.requestHash) }],
  ['timestamp', { ...sound, timestamp: sound.timestamp + 1 }],
  ['signature', { ...sound, signature: changeOne(sound.signature) }],
].map(([member, fields]) => ({ member, text: answer(fields) }));

fs.writeFileSync(outputPath, JSON.stringify({
  envelope: reply,
  relayPublicKey,
  requestHash,
  answer: answer(sound),
  tampered,
}));
