#pragma once

// The key/value table `meta`: every value is compact JSON text of its key's
// type. Also the session test and the revision counter, which every writer
// runs inside its transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/value/record.hpp"
#include "core/value/result.hpp"
#include "core/store/connection.hpp"
#include "core/store/session.hpp"

namespace vesk_client_core::store {

// The stored text of a key, or nothing when absent; a value that is not text
// in the file is StorageFailed.
Result<std::optional<std::string>> get_text(Connection& connection, std::string_view key);
// Inserts or replaces the text of a key.
Result<void> set_text(Connection& connection, std::string_view key, std::string_view text);

// The value parsed as T, or nothing when the key is absent. A value that does
// not parse as T is InvalidEncoding.
template <json::HasCodec T>
Result<std::optional<T>> get(Connection& connection, std::string_view key) {
    VESK_TRY_ASSIGN(std::optional<std::string> text, get_text(connection, key));
    if (!text) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(T value, json::from_text<T>(*text));
    return std::optional<T>(std::move(value));
}

// As get, with an absent key StorageFailed.
template <json::HasCodec T>
Result<T> required(Connection& connection, std::string_view key) {
    VESK_TRY_ASSIGN(std::optional<T> value, get<T>(connection, key));
    if (!value) {
        return Error::StorageFailed;
    }
    return std::move(*value);
}

// Writes the value as compact JSON text (a floating-point 5.0 stays 5.0).
template <json::HasCodec T>
Result<void> set(Connection& connection, std::string_view key, const T& value) {
    VESK_TRY_ASSIGN(const std::string text, json::to_text(value));
    return set_text(connection, key, text);
}

// The session test: "identity" and "generation" must both match the session;
// absent or different is IdentityChanged, a read failure is passed on.
Result<void> check(Connection& connection, const Session& session);

// Raises "revision" by one inside the writer's transaction; absent or at
// 2^64 - 1 is StorageFailed.
Result<void> bump(Transaction& transaction);

}  // namespace vesk_client_core::store
