#pragma once

// The argument `command` of "native_repository": one of the 17 repository
// operations with its own members. In JSON it is an object whose member
// "operation" names the operation (anywhere among the others), or an array
// whose first element is the name and whose further elements are the
// members in declaration order. The members are read by the core's record
// readers, so nested records keep their own texts.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/crypto/secret.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/record.hpp"
#include "core/vault/migration.hpp"
#include "host/native/repository_operations.hpp"

namespace client_lib::native::commands {

struct RepositoryCommand {
    struct CreateIdentity {
        // Wiped when the command goes, whichever way it ends.
        std::optional<vesk_client_core::crypto::SecretBuffer> seed;
        std::vector<std::string> origins;
    };
    struct ResetIdentity {};
    struct Sign {
        std::string data;
    };
    struct MigrationStatus {};
    struct MigrationBegin {
        vesk_client_core::crypto::Identity identity;
        vesk_client_core::model::LegacyData data;
    };
    struct MigrationFinish {
        vesk_client_core::migration::MigrationReceipt receipt;
    };
    struct Snapshot {};
    struct ReceptionHistory {};
    struct Diagnostics {};
    struct TakeNotification {};
    struct PublicIdentity {};
    struct PutContact {
        vesk_client_core::model::Contact contact;
    };
    struct RemoveContact {
        std::string identity;
    };
    struct MarkRead {
        std::string peer;
    };
    struct DeleteConversation {
        std::string peer;
    };
    struct ConfigureRelays {
        std::vector<std::string> origins;
        vesk_client_core::model::RelayMode mode = vesk_client_core::model::RelayMode::Configured;
    };
    struct UpdateSettings {
        vesk_client_core::model::ReceptionSettings settings;
    };

    // In the order of operation_table.
    using Operation =
        std::variant<CreateIdentity, ResetIdentity, Sign, MigrationStatus, MigrationBegin,
                     MigrationFinish, Snapshot, ReceptionHistory, Diagnostics, TakeNotification,
                     PublicIdentity, PutContact, RemoveContact, MarkRead, DeleteConversation,
                     ConfigureRelays, UpdateSettings>;

    Operation operation;

    OperationKind kind() const noexcept { return static_cast<OperationKind>(operation.index()); }
    const OperationRow& row() const noexcept { return row_of(kind()); }
};

static_assert(std::variant_size_v<RepositoryCommand::Operation> == operation_count);

// The reader of the argument; its message is the reader's own, which the
// shell puts behind "invalid args `command` for command `native_repository`: ".
vesk_client_core::json::Parsed<RepositoryCommand> read_repository_command(
    const vesk_client_core::json::Value& value);

}  // namespace client_lib::native::commands

namespace vesk_client_core::json {

// Read only: the shell's argument reader takes it from here.
template <>
struct Codec<client_lib::native::commands::RepositoryCommand> {
    static Parsed<client_lib::native::commands::RepositoryCommand> read(const Value& v) {
        return client_lib::native::commands::read_repository_command(v);
    }
};

// The variants with members, as records; their names are those of the
// reader's "invalid length" texts.
#define VESK_REPOSITORY_VARIANT(Variant, ...)                                                   \
    template <>                                                                                 \
    struct RecordTraits<client_lib::native::commands::RepositoryCommand::Variant> {             \
        using R = client_lib::native::commands::RepositoryCommand::Variant;                     \
        static constexpr std::string_view name = "struct variant RepositoryCommand::" #Variant; \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);                            \
    }

VESK_REPOSITORY_VARIANT(CreateIdentity, field("seed", &R::seed), field("origins", &R::origins));
VESK_REPOSITORY_VARIANT(Sign, field("data", &R::data));
VESK_REPOSITORY_VARIANT(MigrationBegin, field("identity", &R::identity), field("data", &R::data));
VESK_REPOSITORY_VARIANT(MigrationFinish, field("receipt", &R::receipt));
VESK_REPOSITORY_VARIANT(PutContact, field("contact", &R::contact));
VESK_REPOSITORY_VARIANT(RemoveContact, field("identity", &R::identity));
VESK_REPOSITORY_VARIANT(MarkRead, field("peer", &R::peer));
VESK_REPOSITORY_VARIANT(DeleteConversation, field("peer", &R::peer));
VESK_REPOSITORY_VARIANT(ConfigureRelays, field("origins", &R::origins), field("mode", &R::mode));
VESK_REPOSITORY_VARIANT(UpdateSettings, field("settings", &R::settings));

#undef VESK_REPOSITORY_VARIANT

}  // namespace vesk_client_core::json
