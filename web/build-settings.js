// Build settings shared by the Vite build and the browser tests.

/** The maker's web domain; the relay list comes from its www host. */
export const webDomain = process.env.VESK_WEB_DOMAIN || 'vesk.example'

/**
 * base64url (43 characters) of the Ed25519 key that verifies the signed compatibility
 * policy. The default is a placeholder whose secret half nobody holds.
 */
export const compatibilityPublicKey =
  process.env.VESK_COMPATIBILITY_PUBLIC_KEY || 'S8LUdmSd2zJ0tTzDZPf1xaECPmEgKRK8lZFSJj6rq8o'
