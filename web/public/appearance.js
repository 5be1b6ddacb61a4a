// Applies the stored theme before the stylesheet and the application load, so that the
// first paint already has the right colours. The application's appearance module takes
// over (and follows system changes) once it starts.
(function () {
  var preference = 'system'
  try {
    var stored = window.localStorage.getItem('vesk.appearance')
    if (stored === 'light' || stored === 'dark') preference = stored
  } catch (ignored) {
    // Storage unavailable: follow the system.
  }
  var theme = preference
  if (theme === 'system') {
    theme = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
  }
  var root = document.documentElement
  root.setAttribute('data-theme', theme)
  root.style.colorScheme = theme
})()
