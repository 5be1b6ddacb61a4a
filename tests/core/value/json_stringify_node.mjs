// Rebuilds each value described in the file named by the first argument (one
// description per line) and prints JSON.stringify of it, one text per line.
//
// Descriptions are JSON arrays that carry no numbers and no text but hex, so
// that reading them cannot disturb what is rebuilt:
//   ["n"] null, ["t"] true, ["f"] false,
//   ["d", "<16 hex digits>"] the double with that bit pattern,
//   ["i", "<decimal>"] a 64-bit integer, made a number as the nearest double,
//   ["s", "<hex of UTF-8 bytes>"] a string,
//   ["a", [descriptions]] an array,
//   ["o", [["<hex of key>", description], ...]] an object, members created in that order.
import { readFileSync } from 'node:fs';

function text(hex) {
    return Buffer.from(hex, 'hex').toString('utf8');
}

function build(d) {
    switch (d[0]) {
        case 'n':
            return null;
        case 't':
            return true;
        case 'f':
            return false;
        case 'd': {
            const view = new DataView(new ArrayBuffer(8));
            view.setBigUint64(0, BigInt('0x' + d[1]));
            return view.getFloat64(0);
        }
        case 'i':
            return Number(BigInt(d[1]));
        case 's':
            return text(d[1]);
        case 'a':
            return d[1].map(build);
        case 'o': {
            const o = {};
            for (const [key, value] of d[1]) {
                // defineProperty, so that a key like "__proto__" is an own member.
                Object.defineProperty(o, text(key), {
                    value: build(value),
                    enumerable: true,
                    writable: true,
                    configurable: true,
                });
            }
            return o;
        }
        default:
            throw new Error('unknown description ' + JSON.stringify(d));
    }
}

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.length > 0);
process.stdout.write(lines.map((line) => JSON.stringify(build(JSON.parse(line))) + '\n').join(''));
