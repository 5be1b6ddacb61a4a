// The reader of "native_repository"'s arguments through the shell's argument
// reader: every failure text of both forms, the value vocabulary of "invalid
// type", the generation's texts, and what the successful reads hold.
#include "host/native/repository_command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "shell/core/arguments.hpp"

namespace client_lib::native::commands {
namespace {

using vesk_client_core::Result;
using vesk_shell::Failure;

// Each failure text opens with the key that was being read, so the two prefixes tell which of the
// two arguments was refused.
const std::string command_prefix = "invalid args `command` for command `native_repository`: ";
const std::string generation_prefix =
    "invalid args `expectedGeneration` for command `native_repository`: ";

using ReadArguments = std::tuple<RepositoryCommand, std::optional<std::uint64_t>>;

// Takes the whole argument object as JSON text and returns both values or the first failure. Text
// that cannot be parsed at all comes back through the same failure type, so the callers need only
// one check.
Result<ReadArguments, Failure> read(const std::string& args) {
    auto parsed = vesk_shell::Arguments::parse("native_repository", args);
    if (!parsed) {
        return std::move(parsed).error();
    }
    // Types and keys pair up by position: the command is read from "command", the optional number
    // from "expectedGeneration".
    return parsed->get<RepositoryCommand, std::optional<std::uint64_t>>("command",
                                                                        "expectedGeneration");
}

// The failure text of the arguments, or "read" when they were read.
std::string failure_of(const std::string& args) {
    auto result = read(args);
    return result ? std::string("read") : result.error().text;
}

// Reads a value that is expected to be good, given as JSON text for the key "command" alone; the
// generation is left out, which is allowed. On a failure the test is marked as failed, and a
// default command is returned so that the caller can go on.
RepositoryCommand command_of(const std::string& command) {
    auto result = read(R"({"command":)" + command + "}");
    EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error().text);
    return result ? std::get<0>(std::move(result).value()) : RepositoryCommand{};
}

// The four keys have different values, so a mix-up of members would show: the public identity key
// must come out as "c".
const std::string identity_json =
    R"({"encryptionPublicKey":"a","encryptionSecretKey":"b","identityPublicKey":"c","identitySecretKey":"d"})";
// The smallest history that is accepted: empty lists and an empty map, but with the relay mode and
// the relay state present.
const std::string legacy_json =
    R"({"contacts":[],"conversations":[],"messages":{},"origins":[],"relayMode":"configured","relayState":{"contacts":[]}})";
const std::string receipt_json = R"({"identity":"c","generation":1,"digest":"x","ready":false})";
const std::string contact_json =
    R"({"id":"1","identityPublicKey":"a","encryptionPublicKey":"b","addedAt":5})";
// The two switches differ on purpose, so that reading one in place of the other is noticed.
const std::string settings_json =
    R"({"backgroundEnabled":true,"notificationsEnabled":false,"notificationContent":"preview"})";

// Compares complete failure texts, one bad command value a row. A command has two forms: an object
// with an "operation" key, or an array with the operation's name first and its members behind it.
// The rows go from values of neither form, through a bad operation name, to bad members in each
// form.
TEST(RepositoryCommandReader, FailureTexts) {
    struct Row {
        std::string command;  // the value of "command"; empty: the key is absent
        std::string message;  // behind the prefix of the key "command"
    };
    // The text lists all 17 names in a fixed order, so adding, removing or moving an operation
    // changes it. The capital S shows that names are compared with regard to case. The row for `x`
    // reuses this list from its second name on.
    const std::string unknown =
        "unknown variant `Snapshot`, expected one of `createIdentity`, `resetIdentity`, `sign`, "
        "`migrationStatus`, `migrationBegin`, `migrationFinish`, `snapshot`, "
        "`receptionHistory`, `diagnostics`, `takeNotification`, `publicIdentity`, `putContact`, "
        "`removeContact`, `markRead`, `deleteConversation`, `configureRelays`, `updateSettings`";
    // Several rows fix which failure wins. A second "operation" is a duplicate even when its value
    // is an unknown name. With both members of migrationBegin absent, the first one, `identity`,
    // is named. A missing seed is no failure, so createIdentity complains only about `origins`. In
    // the array form the operation's name is not counted: ["markRead","a","b"] has length 2 where
    // 1 is expected.
    const std::vector<Row> rows{
        {"", "command native_repository missing required key command"},
        // A value that is neither form, in the shared vocabulary.
        {"null", "invalid type: null, expected internally tagged enum RepositoryCommand"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum RepositoryCommand"},
        {"6", "invalid type: integer `6`, expected internally tagged enum RepositoryCommand"},
        {"-6", "invalid type: integer `-6`, expected internally tagged enum RepositoryCommand"},
        {"1.5",
         "invalid type: floating point `1.5`, expected internally tagged enum RepositoryCommand"},
        {R"("ab")",
         "invalid type: string \"ab\", expected internally tagged enum RepositoryCommand"},
        // "operation" missing, twice, of another kind, unknown.
        {"{}", "missing field `operation`"},
        {R"({"peer":"a"})", "missing field `operation`"},
        {"[]", "missing field `operation`"},
        {R"({"operation":"snapshot","operation":"snapshot"})", "duplicate field `operation`"},
        {R"({"operation":"markRead","peer":"a","operation":"bogus"})",
         "duplicate field `operation`"},
        {R"({"operation":6})", "invalid type: integer `6`, expected variant identifier"},
        {R"([6])", "invalid type: integer `6`, expected variant identifier"},
        {R"({"operation":null})", "invalid type: null, expected variant identifier"},
        {R"({"operation":false})", "invalid type: boolean `false`, expected variant identifier"},
        {R"(["x",1])", "unknown variant `x`, expected one of `createIdentity`" +
                           unknown.substr(unknown.find(", `resetIdentity`"))},
        {R"([1.5])", "invalid type: floating point `1.5`, expected variant identifier"},
        {R"({"operation":["snapshot"]})", "invalid type: sequence, expected variant identifier"},
        {R"([{"operation":"snapshot"}])", "invalid type: map, expected variant identifier"},
        {R"({"operation":"Snapshot"})", unknown},
        {R"(["Snapshot"])", unknown},
        // A variant's members: absent, twice, of the wrong kind (object form).
        {R"({"operation":"createIdentity"})", "missing field `origins`"},
        {R"({"operation":"createIdentity","seed":"s"})", "missing field `origins`"},
        {R"({"operation":"sign"})", "missing field `data`"},
        {R"({"operation":"migrationBegin","data":)" + legacy_json + "}",
         "missing field `identity`"},
        {R"({"operation":"migrationBegin"})", "missing field `identity`"},
        {R"({"operation":"migrationFinish"})", "missing field `receipt`"},
        {R"({"operation":"putContact"})", "missing field `contact`"},
        {R"({"operation":"removeContact"})", "missing field `identity`"},
        {R"({"operation":"markRead"})", "missing field `peer`"},
        {R"({"operation":"deleteConversation"})", "missing field `peer`"},
        {R"({"operation":"configureRelays","origins":[]})", "missing field `mode`"},
        {R"({"operation":"updateSettings"})", "missing field `settings`"},
        {R"({"operation":"markRead","peer":"a","peer":"b"})", "duplicate field `peer`"},
        {R"({"operation":"createIdentity","origins":[],"origins":[]})",
         "duplicate field `origins`"},
        {R"({"operation":"markRead","peer":5})", "invalid type: integer `5`, expected a string"},
        {R"({"operation":"createIdentity","seed":5,"origins":[]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"operation":"createIdentity","origins":"x"})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"operation":"createIdentity","origins":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"operation":"configureRelays","origins":[],"mode":"x"})",
         "unknown variant `x`, expected `configured` or `automatic`"},
        // Nested records keep their own texts.
        {R"({"operation":"putContact","contact":{}})", "missing field `id`"},
        {R"({"operation":"putContact","contact":5})",
         "invalid type: integer `5`, expected struct Contact"},
        {R"({"operation":"updateSettings","settings":[]})",
         "invalid length 0, expected struct ReceptionSettings with 3 elements"},
        {R"({"operation":"migrationFinish","receipt":{"identity":"c","generation":-1,"digest":"x","ready":false}})",
         "invalid value: integer `-1`, expected u64"},
        // The array form: members in declaration order, too few, too many.
        {R"(["markRead",5])", "invalid type: integer `5`, expected a string"},
        {R"(["createIdentity",null])",
         "invalid length 1, expected struct variant RepositoryCommand::CreateIdentity with 2 "
         "elements"},
        {R"(["createIdentity",5])", "invalid type: integer `5`, expected a string"},
        {R"(["createIdentity",null,[],1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["markRead","a","b"])", "invalid length 2, expected 1 element in sequence"},
        // A bad element is reported before extra ones.
        {R"(["markRead",5,"b"])", "invalid type: integer `5`, expected a string"},
    };
    for (const Row& row : rows) {
        // A row with an empty command sends only the generation, so the key "command" is truly
        // absent and not merely null, which has a row of its own.
        const std::string args = row.command.empty() ? std::string(R"({"expectedGeneration":1})")
                                                     : R"({"command":)" + row.command + "}";
        EXPECT_EQ(failure_of(args), command_prefix + row.message) << args;
    }
}

// Sends three arrays for each of the ten operations that have members: the name alone, the name
// with a full set, and the full set with one element too many. The first and the last must fail
// with their lengths, and the middle one must be read.
TEST(RepositoryCommandReader, ArrayFormCountsEveryVariantWithMembers) {
    // The two counts are written differently in the messages: too few elements name the variant,
    // too many only speak of a sequence. Hence two text columns.
    struct Row {
        std::string operation;
        std::string count_text;
        std::string members;  // a full set of valid elements
        std::string in_sequence;
    };
    // The members stand in declaration order, as the array form has no keys to tell them apart. An
    // operation that gains a member needs a new count in both text columns and a new element here.
    const std::vector<Row> rows{
        {"createIdentity", "CreateIdentity with 2 elements", R"(null,[])", "2 elements"},
        {"sign", "Sign with 1 element", R"("d")", "1 element"},
        {"migrationBegin", "MigrationBegin with 2 elements", identity_json + "," + legacy_json,
         "2 elements"},
        {"migrationFinish", "MigrationFinish with 1 element", receipt_json, "1 element"},
        {"putContact", "PutContact with 1 element", contact_json, "1 element"},
        {"removeContact", "RemoveContact with 1 element", R"("a")", "1 element"},
        {"markRead", "MarkRead with 1 element", R"("a")", "1 element"},
        {"deleteConversation", "DeleteConversation with 1 element", R"("a")", "1 element"},
        {"configureRelays", "ConfigureRelays with 2 elements", R"([],"automatic")", "2 elements"},
        {"updateSettings", "UpdateSettings with 1 element", settings_json, "1 element"},
    };
    for (const Row& row : rows) {
        // For "sign" this gives {"command":["sign"]}: nothing follows the name, so the length is
        // 0.
        const std::string bare = R"({"command":[")" + row.operation + R"("]})";
        EXPECT_EQ(failure_of(bare),
                  command_prefix + "invalid length 0, expected struct variant RepositoryCommand::" +
                      row.count_text)
            << bare;
        // For "sign" this gives {"command":["sign","d"]}. That it is read also proves that the
        // extra element below is the only thing wrong there.
        const std::string full = R"({"command":[")" + row.operation + R"(",)" + row.members + "]}";
        EXPECT_EQ(failure_of(full), "read") << full;
        // The added 0 is reported for its place and not for its type, because the elements before
        // it are all good.
        const std::string more =
            R"({"command":[")" + row.operation + R"(",)" + row.members + R"(,0]})";
        // The number is taken from the first character of the text, which works while the counts
        // are 1 or 2. For "sign" the message then says length 2, expected 1 element; for
        // "createIdentity" length 3, expected 2 elements.
        const std::size_t members = row.in_sequence[0] == '1' ? 1 : 2;
        EXPECT_EQ(failure_of(more), command_prefix + "invalid length " +
                                        std::to_string(members + 1) + ", expected " +
                                        row.in_sequence + " in sequence")
            << more;
    }
}

// The seven operations without members are more lenient than the others: extra keys and extra
// elements are passed over, where markRead with one element too many is refused.
TEST(RepositoryCommandReader, VariantsWithoutMembersIgnoreWhatTheyAreGiven) {
    const std::vector<std::string> names{"resetIdentity",    "migrationStatus", "snapshot",
                                         "receptionHistory", "diagnostics",     "takeNotification",
                                         "publicIdentity"};
    for (const std::string& name : names) {
        // Four spellings of each name: the plain object, an object with foreign keys on both sides
        // of "operation", the array with only the name, and the array with extra elements of
        // several kinds. The foreign key "x" comes twice, and even that is not a duplicate
        // failure, since it is no field of the command.
        for (const std::string& command :
             {R"({"operation":")" + name + R"("})",
              R"({"x":[1],"operation":")" + name + R"(","peer":5,"x":2})", R"([")" + name + R"("])",
              R"([")" + name + R"(",1,{"a":null},[]])"}) {
            const RepositoryCommand read = command_of(command);
            // The row found for the command must carry the very name that was sent, which ties the
            // parsed operation back to its spelling in JSON.
            EXPECT_EQ(read.row().name, name) << command;
        }
    }
}

// Reads good commands in the object and the array form and looks at the values they hold, so that
// a member stored in the wrong place is found even though the read succeeds.
TEST(RepositoryCommandReader, MembersAreReadInBothForms) {
    {
        // No seed: absent and null alike; "operation" anywhere.
        for (const std::string& command :
             {std::string(R"({"origins":[],"operation":"createIdentity"})"),
              std::string(R"({"operation":"createIdentity","seed":null,"origins":[]})"),
              std::string(R"(["createIdentity",null,[]])")}) {
            const RepositoryCommand read = command_of(command);
            const auto& create = std::get<RepositoryCommand::CreateIdentity>(read.operation);
            // In the array form null has to hold the seed's place, as members are found by
            // position there. In the object form the key may be left out.
            EXPECT_FALSE(create.seed) << command;
            EXPECT_TRUE(create.origins.empty()) << command;
        }
        const RepositoryCommand read = command_of(R"(["createIdentity","my seed",["a:1","b:2"]])");
        const auto& create = std::get<RepositoryCommand::CreateIdentity>(read.operation);
        // Asserted because the next line looks into the seed.
        ASSERT_TRUE(create.seed);
        EXPECT_EQ(create.seed->view(), "my seed");
        EXPECT_EQ(create.origins, (std::vector<std::string>{"a:1", "b:2"}));
    }
    {
        const RepositoryCommand read = command_of(R"(["markRead","peer-key"])");
        // The kind and the alternative held by the variant are two views of one command and must
        // agree.
        EXPECT_EQ(read.kind(), OperationKind::MarkRead);
        EXPECT_EQ(std::get<RepositoryCommand::MarkRead>(read.operation).peer, "peer-key");
    }
    {
        // "mode" comes before "operation" here, so a member must be kept until the operation that
        // it belongs to is known.
        const RepositoryCommand read =
            command_of(R"({"mode":"automatic","operation":"configureRelays","origins":["h:1"]})");
        const auto& configure = std::get<RepositoryCommand::ConfigureRelays>(read.operation);
        EXPECT_EQ(configure.origins, std::vector<std::string>{"h:1"});
        EXPECT_EQ(configure.mode, vesk_client_core::model::RelayMode::Automatic);
    }
    {
        // Both members are records of their own. One value is taken from each, to show that the
        // nested objects were read and not swapped or dropped.
        const RepositoryCommand read =
            command_of(R"({"operation":"migrationBegin","identity":)" + identity_json +
                       R"(,"data":)" + legacy_json + "}");
        const auto& begin = std::get<RepositoryCommand::MigrationBegin>(read.operation);
        EXPECT_EQ(begin.identity.identity_public_key.view(), "c");
        EXPECT_EQ(begin.data.relay_mode, vesk_client_core::model::RelayMode::Configured);
    }
    {
        // An array command can still hold its member in object form: the outer form does not bind
        // the inner one.
        const RepositoryCommand read = command_of(R"(["migrationFinish",)" + receipt_json + "]");
        const auto& finish = std::get<RepositoryCommand::MigrationFinish>(read.operation);
        EXPECT_EQ(finish.receipt.generation, 1u);
        EXPECT_EQ(finish.receipt.digest, "x");
    }
    {
        const RepositoryCommand read =
            command_of(R"({"operation":"updateSettings","settings":)" + settings_json + "}");
        // The two switches were sent as true and false, so each check fails if they are exchanged.
        const auto& update = std::get<RepositoryCommand::UpdateSettings>(read.operation);
        EXPECT_TRUE(update.settings.background_enabled);
        EXPECT_FALSE(update.settings.notifications_enabled);
    }
    {
        const RepositoryCommand read =
            command_of(R"({"operation":"putContact","contact":)" + contact_json + "}");
        EXPECT_EQ(std::get<RepositoryCommand::PutContact>(read.operation).contact.id, "1");
    }
}

// Keeps the command good and varies only the generation, from absent through both ends of the
// unsigned 64-bit range to values of the wrong kind.
TEST(RepositoryCommandReader, ExpectedGeneration) {
    const std::string command = R"("command":{"operation":"snapshot"})";
    struct Row {
        std::string member;  // empty: absent
        std::optional<std::uint64_t> value;
        std::string failure;  // behind the generation's prefix; empty: read
    };
    // Absent and null both mean that no generation is expected, whereas 0 is a real value and must
    // not be taken for absent. 18446744073709551615 is 2^64 - 1, the largest value that fits. -1
    // is an integer out of range and so an "invalid value"; the fraction, string, boolean and
    // array are of another kind and so an "invalid type".
    const std::vector<Row> rows{
        {"", std::nullopt, ""},
        {"null", std::nullopt, ""},
        {"0", 0u, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
        {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
        {R"("5")", std::nullopt, "invalid type: string \"5\", expected u64"},
        {"true", std::nullopt, "invalid type: boolean `true`, expected u64"},
        {"[]", std::nullopt, "invalid type: sequence, expected u64"},
    };
    for (const Row& row : rows) {
        // The member is joined on with its comma only when there is one, so the absent case stays
        // valid JSON.
        const std::string args =
            row.member.empty() ? "{" + command + "}"
                               : "{" + command + R"(,"expectedGeneration":)" + row.member + "}";
        auto result = read(args);
        if (row.failure.empty()) {
            // The text behind << is evaluated only when the assertion fails, so error() is not
            // asked of a good result.
            ASSERT_TRUE(result) << args << ": " << result.error().text;
            // Compares the optionals themselves, so a missing value and a 0 do not count as equal.
            EXPECT_EQ(std::get<1>(*result), row.value) << args;
        } else {
            ASSERT_FALSE(result) << args;
            EXPECT_EQ(result.error().text, generation_prefix + row.failure) << args;
        }
    }
    // The command is read first: its failure wins.
    EXPECT_EQ(failure_of(R"({"command":{},"expectedGeneration":-1})"),
              command_prefix + "missing field `operation`");
}

}  // namespace
}  // namespace client_lib::native::commands
