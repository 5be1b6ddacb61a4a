// Times JSON.parse and JSON.stringify on files given as pairs of arguments
// "<rounds> <path>", the best of <rounds> runs each, and prints per file one
// line: "<parse ns> <stringify ns> <sha256 of the stringified text>".
// With "--peak <path>": one JSON.parse of the file, printing "<parse ns> <peak
// RSS bytes>" (the text read and held, as a reader of an answer holds it).
// With "--cold <path>": one JSON.parse of the file in this fresh process,
// printing "<parse ns>".
// With "--relay-answer <bytes> <path>": writes to the file a "pollEnvelopesResponse"
// answer of about that many bytes as a relay of its own would write it: built
// here with JSON.stringify, its data an array of envelopes of chat-sized
// messages, members in an order of its own and one member more.
import { readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

function relayAnswer(size) {
    // xorshift32: the same text for the same size on every run.
    let state = (size ^ 0x9e3779b9) >>> 0 || 1;
    const next = () => {
        state ^= state << 13;
        state >>>= 0;
        state ^= state >>> 17;
        state ^= state << 5;
        state >>>= 0;
        return state;
    };
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
    const base64url = (bytes) => {
        let out = '';
        for (let i = 0, n = Math.ceil((bytes * 4) / 3); i < n; ++i) {
            out += alphabet[next() & 63];
        }
        return out;
    };
    const hex = (n) => {
        let out = '';
        for (let i = 0; i < n; ++i) {
            out += (next() & 15).toString(16);
        }
        return out;
    };
    const relayKey = base64url(32);
    const data = [];
    let estimate = 0;
    while (estimate < size) {
        // Most chat messages are a few words; one in sixteen is a paragraph.
        const message = (next() & 15) === 0 ? 200 + (next() % 1800) : 1 + (next() % 120);
        const envelope = {
            messageId: `${hex(8)}-${hex(4)}-4${hex(3)}-${hex(4)}-${hex(12)}`,
            from: base64url(32),
            to: base64url(32),
            timestamp: 1700000000000 + (next() % 100000000),
            nonce: base64url(24),
            ciphertext: base64url(16 + message),
            signature: base64url(64),
            receivedAt: 1700000000000 + (next() % 100000000),
        };
        estimate += JSON.stringify(envelope).length + 1;
        data.push(envelope);
    }
    return JSON.stringify({
        type: 'pollEnvelopesResponse',
        data,
        auth: {
            publicKey: relayKey,
            requestId: hex(32),
            requestHash: base64url(32),
            timestamp: 1700000000000,
            signature: base64url(64),
        },
    });
}

const args = process.argv.slice(2);
if (args[0] === '--relay-answer') {
    writeFileSync(args[2], relayAnswer(Number(args[1])));
    process.exit(0);
}
if (args[0] === '--peak' || args[0] === '--cold') {
    const text = readFileSync(args[1], 'utf8');
    const start = process.hrtime.bigint();
    const value = JSON.parse(text);
    const parsed = process.hrtime.bigint();
    if (args[0] === '--cold') {
        process.stdout.write(`${Number(parsed - start)}\n`);
        process.exit(value === undefined ? 1 : 0);
    }
    if (!Array.isArray(value.data)) {
        process.exit(1);
    }
    process.stdout.write(`${Number(parsed - start)} ${process.resourceUsage().maxRSS * 1024}\n`);
    process.exit(0);
}
for (let a = 0; a + 1 < args.length; a += 2) {
    const rounds = Number(args[a]);
    const path = args[a + 1];
    const text = readFileSync(path, 'utf8');
    let parseBest = Infinity;
    let stringifyBest = Infinity;
    let value;
    let written = '';
    for (let i = 0; i < rounds; ++i) {
        const start = process.hrtime.bigint();
        value = JSON.parse(text);
        const parsed = process.hrtime.bigint();
        written = JSON.stringify(value);
        const done = process.hrtime.bigint();
        parseBest = Math.min(parseBest, Number(parsed - start));
        stringifyBest = Math.min(stringifyBest, Number(done - parsed));
    }
    const digest = createHash('sha256').update(written, 'utf8').digest('hex');
    process.stdout.write(`${parseBest} ${stringifyBest} ${digest}\n`);
}
