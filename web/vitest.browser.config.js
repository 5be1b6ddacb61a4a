import { defineConfig } from 'vitest/config'

// The browser suite: the built page in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.js'],
    globalSetup: ['tests/browser/global-setup.js'],
    testTimeout: 30000,
    hookTimeout: 60000,
  },
})
