import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { compatibilityPublicKey, webDomain } from './build-settings.js'

export default defineConfig({
  plugins: [vue()],
  define: {
    __VESK_WEB_DOMAIN__: JSON.stringify(webDomain),
    __VESK_COMPATIBILITY_PUBLIC_KEY__: JSON.stringify(compatibilityPublicKey),
  },
  build: {
    cssCodeSplit: false,
    modulePreload: false,
    // The page is pinned to one script file, whatever its size.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-CPlqmKAf.js',
        assetFileNames: (info) =>
          info.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-DGu3g8A9.css'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
    setupFiles: ['tests/support/unit-setup.js'],
  },
})
