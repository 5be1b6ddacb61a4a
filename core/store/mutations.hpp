#pragma once

// The writers of the user's contacts, sent messages, conversations, settings
// and relay list (Database::put_contact, remove_contact, record_sent,
// delete_conversation, update_settings, configure_relays).

#include "core/value/model.hpp"
#include "core/value/result.hpp"

namespace vesk_client_core::store::mutations {

// The tests a contact passes before it is stored: both keys canonical
// base64url of 32 bytes, a non-empty id, a finite, non-negative addedAt. Any
// failure is InvalidEncoding. The name is not tested.
Result<void> validate_contact(const model::Contact& contact);

}  // namespace vesk_client_core::store::mutations
