// The fake shell uses the global Web Crypto object, as a page does. Node 18 has it
// only as node:crypto's webcrypto (the global came with Node 19).
import { webcrypto } from 'node:crypto'

if (!globalThis.crypto) globalThis.crypto = webcrypto
