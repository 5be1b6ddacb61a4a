// Times JSON.parse and JSON.stringify on files given as pairs of arguments
// "<rounds> <path>", the best of <rounds> runs each, and prints per file one
// line: "<parse ns> <stringify ns> <sha256 of the stringified text>".
// With "--peak <path>": one JSON.parse of the file, printing "<parse ns> <peak
// RSS bytes>" (the text read and held, as a reader of an answer holds it).
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

const args = process.argv.slice(2);
if (args[0] === '--peak') {
    const text = readFileSync(args[1], 'utf8');
    const start = process.hrtime.bigint();
    const value = JSON.parse(text);
    const parsed = process.hrtime.bigint();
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
