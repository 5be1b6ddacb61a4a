// The Secret Service is reached through libsecret's object-path calls (its
// "unstable" part, stable in practice for a decade): they answer a search
// with the locked and unlocked matches as the daemon reports them at that
// moment, take attributes without a schema, and hand over a secret without a
// cached copy inside an item object.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "core/vault/desktop.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/crypto/secret.hpp"

namespace vesk_client_core::vault::desktop {

namespace {

constexpr char service_attribute[] = "org.korrin.vesk";
constexpr char label_text[] = "Vesk Messenger identity";
static_assert(std::string_view(service_attribute) == service_name);
static_assert(std::string_view(label_text) == item_label);

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* handle) const noexcept {
        release(handle);
    }
};

using ErrorHandle = std::unique_ptr<GError, Releaser<g_error_free>>;
using ServiceHandle = std::unique_ptr<SecretService, Releaser<g_object_unref>>;
using TextHandle = std::unique_ptr<gchar, Releaser<g_free>>;
using PathsHandle = std::unique_ptr<gchar*, Releaser<g_strfreev>>;
using TableHandle = std::unique_ptr<GHashTable, Releaser<g_hash_table_unref>>;
using VariantHandle = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using ValueHandle = std::unique_ptr<SecretValue, Releaser<secret_value_unref>>;

// An identity text must be the canonical base64url of 32 bytes before the
// keyring is asked anything.
Result<void> check_account(std::string_view identity) {
    if (!crypto::decodes_to(identity, 32)) {
        return Error::InvalidEncoding;
    }
    return ok();
}

// A secret as libsecret hands it over, in its non-pageable memory: zeroed over
// its whole length and released with the holder.
class KeyringSecret {
  public:
    KeyringSecret(gchar* text, gsize length) noexcept : text_(text), length_(length) {}
    KeyringSecret(KeyringSecret&& other) noexcept
        : text_(std::exchange(other.text_, nullptr)), length_(std::exchange(other.length_, 0)) {}
    KeyringSecret(const KeyringSecret&) = delete;
    KeyringSecret& operator=(const KeyringSecret&) = delete;
    KeyringSecret& operator=(KeyringSecret&&) = delete;
    ~KeyringSecret() {
        if (text_ != nullptr) {
            crypto::wipe(text_, length_);
            secret_password_free(text_);
        }
    }

    std::string_view view() const noexcept { return {text_, length_}; }

  private:
    gchar* text_;
    gsize length_;
};

// The items of one account in the default collection.
struct Matches {
    std::vector<std::string> unlocked;  // object paths
    std::size_t locked = 0;
};

// The Secret Service with an open transfer session, and the path of its
// default collection.
class Keyring {
  public:
    // Connects and finds the default collection; it must exist and be
    // unlocked. Every failure is SecretsUnavailable.
    static Result<Keyring> open() {
        GError* error = nullptr;
        ServiceHandle service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        ErrorHandle failure(error);
        if (!service || failure) {
            return Error::SecretsUnavailable;
        }
        error = nullptr;
        TextHandle path(
            secret_service_read_alias_dbus_path_sync(service.get(), "default", nullptr, &error));
        failure.reset(error);
        if (!path || failure) {
            return Error::SecretsUnavailable;
        }
        Keyring keyring(std::move(service), path.get());
        VESK_TRY_ASSIGN(const bool locked, keyring.collection_locked());
        if (locked) {
            return Error::SecretsUnavailable;
        }
        return keyring;
    }

    // The collection's "Locked" property, asked of the daemon now (libsecret's
    // proxies cache properties and only refresh them from a running main loop).
    Result<bool> collection_locked() const {
        GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
        const gchar* bus_name = g_dbus_proxy_get_name(proxy);
        if (bus_name == nullptr) {
            return Error::SecretsUnavailable;
        }
        GError* error = nullptr;
        VariantHandle reply(g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), bus_name, collection_.c_str(),
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error));
        const ErrorHandle failure(error);
        if (!reply || failure) {
            return Error::SecretsUnavailable;
        }
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        const VariantHandle value(inner);
        if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) {
            return Error::SecretsUnavailable;
        }
        return g_variant_get_boolean(inner) != FALSE;
    }

    // The items whose attributes include service and account, locked or not,
    // that lie in the default collection.
    Result<Matches> matches(std::string_view account) const {
        const std::string account_text(account);
        const TableHandle attributes(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                            const_cast<char*>(service_attribute));
        g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                            const_cast<char*>(account_text.c_str()));
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* error = nullptr;
        const gboolean searched = secret_service_search_for_dbus_paths_sync(
            service_.get(), nullptr, attributes.get(), nullptr, &unlocked, &locked, &error);
        const PathsHandle unlocked_paths(unlocked);
        const PathsHandle locked_paths(locked);
        const ErrorHandle failure(error);
        if (!searched || failure) {
            return Error::SecretsUnavailable;
        }
        Matches found;
        for (gchar** path = unlocked; path != nullptr && *path != nullptr; ++path) {
            if (in_collection(*path)) {
                found.unlocked.emplace_back(*path);
            }
        }
        for (gchar** path = locked; path != nullptr && *path != nullptr; ++path) {
            if (in_collection(*path)) {
                ++found.locked;
            }
        }
        return found;
    }

    // The secret of an unlocked item.
    Result<KeyringSecret> secret(const std::string& item) const {
        GError* error = nullptr;
        ValueHandle value(secret_service_get_secret_for_dbus_path_sync(service_.get(), item.c_str(),
                                                                       nullptr, &error));
        const ErrorHandle failure(error);
        if (!value || failure) {
            return Error::SecretsUnavailable;
        }
        // Ours is the only reference, so the text is taken over without a copy;
        // a secret that is not text gives nothing.
        gsize length = 0;
        gchar* text = secret_value_unref_to_password(value.release(), &length);
        if (text == nullptr) {
            return Error::SecretsUnavailable;
        }
        return KeyringSecret(text, length);
    }

    // Creates the item of the account in the default collection, or replaces
    // the secret of the item that has the same attributes.
    Result<void> store(std::string_view account, const crypto::SecretBuffer& text) const {
        const std::string account_text(account);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&builder, "{ss}", "service", service_attribute);
        g_variant_builder_add(&builder, "{ss}", "account", account_text.c_str());
        const TableHandle properties(g_hash_table_new_full(
            g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
        g_hash_table_insert(properties.get(),
                            const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                            g_variant_ref_sink(g_variant_new_string(label_text)));
        g_hash_table_insert(properties.get(),
                            const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                            g_variant_ref_sink(g_variant_builder_end(&builder)));

        // libsecret keeps the secret in a copy of ours that it releases through
        // the given function, which zeroes it first. The identity's text holds
        // no NUL byte, so its length is found again from the terminator.
        auto* copy = static_cast<gchar*>(g_malloc(text.size() + 1));
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        const ValueHandle value(secret_value_new_full(copy, static_cast<gssize>(text.size()),
                                                      "text/plain", [](gpointer secret) {
                                                          auto* bytes = static_cast<char*>(secret);
                                                          crypto::wipe(bytes, std::strlen(bytes));
                                                          g_free(bytes);
                                                      }));

        GError* error = nullptr;
        const TextHandle item(secret_service_create_item_dbus_path_sync(
            service_.get(), collection_.c_str(), properties.get(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
        const ErrorHandle failure(error);
        if (!item || failure) {
            return Error::SecretsUnavailable;
        }
        return ok();
    }

    // Asks the daemon to delete an item; its answer is not relied on.
    void erase(const std::string& item) const {
        GError* error = nullptr;
        secret_service_delete_item_dbus_path_sync(service_.get(), item.c_str(), nullptr, &error);
        const ErrorHandle ignored(error);
    }

  private:
    Keyring(ServiceHandle service, std::string collection) noexcept
        : service_(std::move(service)), collection_(std::move(collection)) {}

    bool in_collection(std::string_view item) const noexcept {
        return item.size() > collection_.size() + 1 && item.starts_with(collection_) &&
               item[collection_.size()] == '/';
    }

    ServiceHandle service_;
    std::string collection_;
};

}  // namespace

Result<std::optional<crypto::Identity>> DesktopVault::read(std::string_view identity) const {
    VESK_TRY(check_account(identity));
    VESK_TRY_ASSIGN(const Keyring keyring, Keyring::open());
    VESK_TRY_ASSIGN(const Matches found, keyring.matches(identity));
    if (found.locked != 0 || found.unlocked.size() > 1) {
        return Error::SecretsUnavailable;
    }
    if (found.unlocked.empty()) {
        return std::nullopt;
    }
    VESK_TRY_ASSIGN(const KeyringSecret secret, keyring.secret(found.unlocked.front()));
    json::Parsed<crypto::Identity> parsed = crypto::Identity::from_json_text(secret.view());
    if (!parsed || !parsed->validate() || parsed->identity_public_key.view() != identity) {
        return Error::SecretsUnavailable;
    }
    return std::optional<crypto::Identity>(std::move(parsed).value());
}

Result<void> DesktopVault::write(const crypto::Identity& identity) const {
    VESK_TRY(identity.validate());
    const crypto::SecretBuffer text = identity.to_json_text();
    const std::string_view account = identity.identity_public_key.view();
    VESK_TRY(check_account(account));
    VESK_TRY_ASSIGN(const Keyring keyring, Keyring::open());
    VESK_TRY_ASSIGN(const Matches found, keyring.matches(account));
    if (found.locked != 0) {
        return Error::SecretsUnavailable;
    }
    return keyring.store(account, text);
}

Result<void> DesktopVault::remove(std::string_view identity) const {
    VESK_TRY(check_account(identity));
    VESK_TRY_ASSIGN(const Keyring keyring, Keyring::open());
    VESK_TRY_ASSIGN(const Matches found, keyring.matches(identity));
    if (found.locked != 0) {
        return Error::SecretsUnavailable;
    }
    if (found.unlocked.empty()) {
        return ok();
    }
    for (const std::string& item : found.unlocked) {
        keyring.erase(item);
    }
    // What is left decides: a delete can report failure for an item that
    // another caller removed meanwhile, and a locked keyring leaves items in
    // place without an error.
    VESK_TRY_ASSIGN(const bool locked, keyring.collection_locked());
    VESK_TRY_ASSIGN(const Matches left, keyring.matches(identity));
    if (locked || left.locked != 0 || !left.unlocked.empty()) {
        return Error::SecretsUnavailable;
    }
    return ok();
}

}  // namespace vesk_client_core::vault::desktop
