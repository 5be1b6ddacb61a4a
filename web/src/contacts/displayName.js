// The name a contact goes by on every screen: the one the user gave it, or "Contact
// sans nom" when it has none.
export const UNNAMED = 'Contact sans nom'

/** `name` when the contact has one, "Contact sans nom" otherwise. */
export const displayName = (name) => name || UNNAMED
