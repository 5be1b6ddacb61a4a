import { defineConfig } from 'vitest/config'

// The contract test: the fake shell against the real host (the host_contract_server
// test program named by VESK_CONTRACT_SERVER). CTest runs it after the C++ build.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/contract/**/*.test.js'],
    setupFiles: ['tests/support/node-crypto.js'],
    testTimeout: 30000,
    hookTimeout: 300000,
  },
})
