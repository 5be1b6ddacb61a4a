// Boot: the theme first, then the store container, then the application.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { initializeAppearance } from './appearance/useAppearance.js'
import './styles/tokens.css'
import './styles/base.css'
import './styles/controls.css'

initializeAppearance()
const pinia = createPinia()
createApp(App).use(pinia).mount('#app')
