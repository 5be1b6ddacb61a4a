// Times JSON.parse and JSON.stringify on files given as pairs of arguments
// "<rounds> <path>", the best of <rounds> runs each, and prints per file one
// line: "<parse ns> <stringify ns> <sha256 of the stringified text>".
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';

const args = process.argv.slice(2);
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
