// What the kept compatibility policy says about the running version on this device,
// and when a newly verified policy takes the kept one's place.
import { compareVersions, isVersion } from './versions.js'

/** "android", "ios" or "desktop", from the browser's description of the device. */
export function deviceChannel({ userAgent, platform, maxTouchPoints } = navigator) {
  if (/android/i.test(userAgent)) return 'android'
  if (/iphone|ipad|ipod/i.test(userAgent)) return 'ios'
  if (platform === 'MacIntel' && maxTouchPoints > 1) return 'ios'
  return 'desktop'
}

/**
 * null (no banner), or `{kind: "unsupported" | "available", latestVersion}` or
 * `{kind: "ending", latestVersion, at}`.
 */
export function compatibilityVerdict({ policy, runningVersion, now, channel }) {
  if (!policy || policy.expiresAt <= now || !isVersion(runningVersion)) return null
  const entry = policy.channels[channel]
  if (!entry) return null
  const { latestVersion, minimumSupported, retirement } = entry
  if (compareVersions(runningVersion, minimumSupported) < 0) {
    return { kind: 'unsupported', latestVersion }
  }
  const retiring = retirement && compareVersions(runningVersion, retirement.minimumVersion) < 0
  if (retiring && now < retirement.at) return { kind: 'ending', latestVersion, at: retirement.at }
  if (compareVersions(runningVersion, latestVersion) < 0) {
    return { kind: 'available', latestVersion }
  }
  return null
}

/** A verified policy replaces the kept one only when alive and issued strictly later. */
export function replacesPolicy(kept, candidate, now) {
  return candidate.expiresAt > now && (!kept || candidate.issuedAt > kept.issuedAt)
}
