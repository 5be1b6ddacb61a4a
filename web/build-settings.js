// Build settings shared by the Vite build and the browser tests.

/** The maker's web domain; the relay list comes from its www host. */
export const webDomain = process.env.VESK_WEB_DOMAIN || 'vesk.example'
