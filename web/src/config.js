// Build settings of the web interface (see vite.config.js).
/* global __VESK_WEB_DOMAIN__, __VESK_COMPATIBILITY_PUBLIC_KEY__ */
export const WEB_DOMAIN = __VESK_WEB_DOMAIN__
/** The www host of the maker's web domain, which serves the published documents. */
export const WEB_ORIGIN = `https://www.${WEB_DOMAIN}`
/** base64url of the Ed25519 key that verifies the signed compatibility policy. */
export const COMPATIBILITY_PUBLIC_KEY = __VESK_COMPATIBILITY_PUBLIC_KEY__
