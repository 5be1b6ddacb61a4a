// "native_repository" through its handler: the gate, the ready check and the
// follow-up steps of all 17 operations from the operation table, the identity
// paths and their generations, the retired identity's clean-up, the sign
// mend, "markRead" and the visible peer, and nothing at all after a failed read.
#include "host/native/repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/value/json.hpp"
#include "host/native/bridge.hpp"
#include "host/native/operations.hpp"
#include "host/native/repository_operations.hpp"
#include "tests/host/support/answers.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/host/support/repository_calls.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native::commands {
namespace {

namespace json = vesk_client_core::json;
namespace store = vesk_client_core::store;
using testing::call_repository;
using testing::HostApp;
using testing::parsed;
using testing::RecordingFollowUps;
using vesk_client_core::crypto::Identity;

// Copies the text out of the view, so the result does not depend on how long the serialized object
// lives.
std::string identity_json(const Identity& identity) {
    return std::string(identity.to_json_text().view());
}

// The key follows from the seed alone, so a test can work out which vault item and which session
// to expect without asking the host. The seed is passed as a fresh copy and the caller's string
// stays usable.
std::string public_key_of(const std::string& seed) {
    return std::string(Identity::from_owned_seed(std::string(seed)).identity_public_key.view());
}

// Seed and origins go into the text unescaped: the seed must hold no quotes or backslashes, and
// origins must be a JSON array already. Seed "two" with generation 1 gives
// {"command":{"operation":"createIdentity","seed":"two","origins":[]},"expectedGeneration":1}.
std::string create_args(const std::string& seed, std::optional<std::uint64_t> expected,
                        const std::string& origins = "[]") {
    std::string args = R"({"command":{"operation":"createIdentity","seed":")" + seed +
                       R"(","origins":)" + origins + "}";
    // Without a value the member is left out entirely, not written as null.
    if (expected) {
        args += R"(,"expectedGeneration":)" + std::to_string(*expected);
    }
    return args + "}";
}

// The command must be a complete JSON object. The generation stands beside it, not inside it, and
// is left out when there is none.
std::string args_of(const std::string& command, std::optional<std::uint64_t> expected) {
    std::string args = R"({"command":)" + command;
    if (expected) {
        args += R"(,"expectedGeneration":)" + std::to_string(*expected);
    }
    return args + "}";
}

// Needs a bridge, so a command must have got past reading its arguments first. A failed read also
// returns nullopt, and it is the expectation that tells it apart from a store without a session.
std::optional<store::Session> session_of(HostApp& host) {
    auto read = existing_bridge(host.handle())->database.session();
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
}

// The public identity answer: exactly these members in this order.
void expect_public_identity(const std::string& answer, const std::string& seed,
                            std::uint64_t generation) {
    const json::Value value = parsed(answer);
    ASSERT_TRUE(value.is_object()) << answer;
    const Identity identity = Identity::from_owned_seed(std::string(seed));
    json::Object expected;
    expected.append("identityPublicKey", json::Value(identity.identity_public_key.view()));
    expected.append("encryptionPublicKey", json::Value(identity.encryption_public_key.view()));
    expected.append("generation", json::Value(generation));
    // Compared as whole text, so an additional member or another order fails, which a look-up by
    // name would miss.
    EXPECT_EQ(answer, json::write(json::Value(std::move(expected))).value());
}

// ---------------------------------------------------------------------------
// The matrix

enum class State { NoSession, Matching, Stale, NotReady };

const char* name_of(State state) {
    switch (state) {
        case State::NoSession:
            return "no session";
        case State::Matching:
            return "matching generation";
        case State::Stale:
            return "stale generation";
        case State::NotReady:
            return "not ready";
    }
    // Reached only by a value outside the enum, since every state returns above.
    return "";
}

// The matrix creates its session from own_seed. other_seed appears only in the migration commands,
// so these meet an identity that differs from the stored one.
const std::string own_seed = "own seed";
const std::string other_seed = "other seed";

// A valid command of each operation, in table order. migrationBegin and
// migrationFinish name the other identity, which no session holds.
std::vector<std::string> commands() {
    const std::string other = public_key_of(other_seed);
    const std::string contact = R"({"id":"c1","identityPublicKey":")" + store::testing::key(7) +
                                R"(","encryptionPublicKey":")" + store::testing::key(8) +
                                R"(","addedAt":1})";
    // The tests index this list with the value of OperationKind. A new operation has to be
    // inserted at the same position here as in the enum and the table, or the commands after it
    // are checked against the wrong row.
    return {
        R"({"operation":"createIdentity","seed":"new seed","origins":[]})",
        R"({"operation":"resetIdentity"})",
        R"({"operation":"sign","data":"hello"})",
        R"({"operation":"migrationStatus"})",
        R"({"operation":"migrationBegin","identity":)" +
            identity_json(Identity::from_owned_seed(std::string(other_seed))) +
            R"(,"data":{"contacts":[],"conversations":[],"messages":{},"origins":[],"relayMode":"configured","relayState":{"contacts":[]}}})",
        R"({"operation":"migrationFinish","receipt":{"identity":")" + other +
            R"(","generation":1,"digest":"d","ready":false}})",
        R"({"operation":"snapshot"})",
        R"({"operation":"receptionHistory"})",
        R"({"operation":"diagnostics"})",
        R"({"operation":"takeNotification"})",
        R"({"operation":"publicIdentity"})",
        R"({"operation":"putContact","contact":)" + contact + "}",
        R"({"operation":"removeContact","identity":")" + store::testing::key(7) + R"("})",
        R"({"operation":"markRead","peer":")" + store::testing::key(7) + R"("})",
        R"({"operation":"deleteConversation","peer":")" + store::testing::key(7) + R"("})",
        R"({"operation":"configureRelays","origins":["relay.example:7000"],"mode":"automatic"})",
        R"({"operation":"updateSettings","settings":{"backgroundEnabled":false,"notificationsEnabled":true,"notificationContent":"generic"}})",
    };
}

// What an operation that got past the gate and the ready check answers in
// the state: its success, or the failure of its own call.
std::string branch_answer(OperationKind kind, State state, const std::string& answer) {
    const bool none = state == State::NoSession;
    // A good answer becomes a short fixed word and a bad one is returned unchanged, so a mismatch
    // in the matrix shows the real answer.
    switch (kind) {
        case OperationKind::CreateIdentity:
            // The first identity of a store gets generation 1. In the other states that reach this
            // branch it replaces the one at generation 1 and gets 2.
            return parsed(answer).as_object().find("generation")->as_unsigned() == (none ? 1u : 2u)
                       ? "public identity"
                       : answer;
        case OperationKind::ResetIdentity:
        case OperationKind::TakeNotification:
            return answer == "null" ? "null" : answer;
        case OperationKind::Sign:
            // Only the form is checked here. RefusesTextThatReadsAsJson compares the signature
            // itself.
            return parsed(answer).is_string() && parsed(answer).as_string().size() == 86
                       ? "signature"
                       : answer;
        case OperationKind::MigrationStatus:
            if (none) {
                return answer == "null" ? "null" : answer;
            }
            // The receipt repeats the stored readiness: false in NotReady, true in Matching. It is
            // true in Stale as well, because this operation passes the gate with any generation.
            return parsed(answer).as_object().find("ready")->as_bool() == (state != State::NotReady)
                       ? "receipt"
                       : answer;
        case OperationKind::MigrationBegin:
            // Without a session it is handed over; with one, it is another identity.
            return none ? (parsed(answer).as_object().find("generation") ? "receipt" : answer)
                        : answer;
        case OperationKind::ReceptionHistory: {
            // The poll loop may have run meanwhile; the three members are there.
            std::string members;
            // Kept in a variable so that the parsed value outlives the loop. Before C++23 an inner
            // temporary of a range-for expression is destroyed before the first pass.
            const json::Value history = parsed(answer);
            for (const auto& member : history.as_object().members()) {
                // Joining the keys lets one comparison check their names, their order and that
                // there are no others.
                members += member.key + " ";
            }
            return members == "lastAttemptAt lastSuccessAt outcome " ? "history" : answer;
        }
        case OperationKind::Diagnostics:
            return parsed(answer).is_array() ? "array" : answer;
        case OperationKind::PublicIdentity:
            return parsed(answer).as_object().find("generation") ? "public identity" : answer;
        // The remaining operations are expected to answer with a snapshot, which is recognized by
        // its revision.
        default:
            return parsed(answer).as_object().find("revision") ? "snapshot" : answer;
    }
}

// The branch's answer as branch_answer names it.
std::string expected_branch(OperationKind kind, State state) {
    // The counterpart of branch_answer: both must use the same words for the same success.
    // Failures are given as the full error text, because the matrix does not pass them through
    // branch_answer.
    const bool none = state == State::NoSession;
    switch (kind) {
        case OperationKind::CreateIdentity:
        case OperationKind::PublicIdentity:
            return "public identity";
        case OperationKind::ResetIdentity:
        case OperationKind::TakeNotification:
            return "null";
        case OperationKind::Sign:
            return "signature";
        case OperationKind::MigrationStatus:
            return none ? "null" : "receipt";
        case OperationKind::MigrationBegin:
            return none ? "receipt" : "error: identity changed";
        case OperationKind::MigrationFinish:
            // The same failure in all four states, since the gate lets this operation through
            // every time. The receipt names the other identity, whose keys none of these hosts has
            // stored.
            return "error: secrets unavailable";
        case OperationKind::ReceptionHistory:
            return "history";
        case OperationKind::Diagnostics:
            return "array";
        default:
            return "snapshot";
    }
}

// A model of the gate on its own, kept apart from readiness. Without a session only Match refuses.
// With generation 1 stored and 2 sent, only Always passes. NotReady counts as passing, because its
// generation matches and the ready check comes later.
bool gate_passes(Gate gate, State state) {
    switch (state) {
        case State::NoSession:
            return gate != Gate::Match;
        case State::Stale:
            return gate == Gate::Always;
        default:
            return true;
    }
}

// The table itself, column by column as the operations are documented:
// gate (A, G, G0), ready, restart, wake, after.
TEST(RepositoryExecution, TheOperationTable) {
    const std::map<std::string, std::string> documented{
        {"createIdentity", "G0 - restart wake after"},
        {"resetIdentity", "G0 - restart wake after"},
        {"sign", "G ready - - -"},
        {"migrationStatus", "A - - wake after"},
        {"migrationBegin", "A - - wake after"},
        {"migrationFinish", "A - - wake after"},
        {"snapshot", "G ready - - -"},
        {"receptionHistory", "G - - - -"},
        {"diagnostics", "G - - - -"},
        {"takeNotification", "G - - - -"},
        {"publicIdentity", "A ready - - -"},
        {"putContact", "G ready - wake after"},
        {"removeContact", "G ready - wake after"},
        {"markRead", "G ready - - after"},
        {"deleteConversation", "G ready - wake after"},
        {"configureRelays", "G ready - wake after"},
        {"updateSettings", "G ready - wake after"},
    };
    // Filled from the real table and compared as a whole, so a missing or an unexpected operation
    // fails as well as a wrong column. The map sorts by name, so the order of the rows plays no
    // part here.
    std::map<std::string, std::string> table;
    for (const OperationRow& row : operation_table) {
        const char* gate = row.gate == Gate::Always ? "A" : row.gate == Gate::Match ? "G" : "G0";
        // Each column writes a dash when it is off, which keeps the positions fixed: a Match row
        // with ready, wake and after but no restart reads "G ready - wake after".
        table[std::string(row.name)] = std::string(gate) + (row.ready ? " ready" : " -") +
                                       (row.restart ? " restart" : " -") +
                                       (row.wake ? " wake" : " -") + (row.after ? " after" : " -");
    }
    EXPECT_EQ(table, documented);
}

// Runs every operation in each of the four states and predicts both the answer and the follow-up
// steps from its table row. With 17 operations that makes 68 separate hosts.
TEST(RepositoryExecution, GateReadyAndFollowUpsOfEveryOperation) {
    const std::vector<std::string> command_texts = commands();
    for (std::size_t index = 0; index < operation_count; ++index) {
        // The cast holds only while the enum, the table and commands() share one order.
        const OperationKind kind = static_cast<OperationKind>(index);
        const OperationRow& row = operation_table[index];
        for (State state : {State::NoSession, State::Matching, State::Stale, State::NotReady}) {
            SCOPED_TRACE(std::string(row.name) + ", " + name_of(state));
            // A host of its own for each case, since many commands change the store and would
            // spoil the state for the next one.
            HostApp host;
            // Sent without a session too. A Match operation then fails although the command names
            // a generation, because there is none to compare it with.
            std::optional<std::uint64_t> expected = 1;
            if (state != State::NoSession) {
                ASSERT_EQ(host.call("native_repository", create_args(own_seed, std::nullopt))
                              .find("error"),
                          std::string::npos);
            }
            if (state == State::Stale) {
                expected = 2;
            }
            if (state == State::NotReady) {
                // Written straight into the store after the identity exists. The generation still
                // matches, so it is the ready check and not the gate that decides.
                store::testing::RawDb(host.db_path()).set_meta("receptionReady", "false");
            }
            RecordingFollowUps follow_ups;
            const std::string answer =
                call_repository(host, args_of(command_texts[index], expected), follow_ups);

            std::string want;
            std::string got = answer;
            // The order of these branches is the order of the checks. Without a session, snapshot
            // is already refused by its gate with "identity changed", while publicIdentity passes
            // its gate and gets "identity not initialized".
            if (!gate_passes(row.gate, state)) {
                want = "error: identity changed";
            } else if (row.ready && state == State::NoSession) {
                want = "error: identity not initialized";
            } else if (row.ready && state == State::NotReady) {
                want = "error: persistent storage failed";
            } else {
                want = expected_branch(kind, state);
                // Error texts are not JSON, so only a success is parsed. An error is compared as
                // it stands.
                if (answer.rfind("error: ", 0) != 0) {
                    got = branch_answer(kind, state, answer);
                }
            }
            EXPECT_EQ(got, want) << answer;

            // The steps depend on the row and not on the outcome, so a command that was refused
            // must still run them. For snapshot that is a single "refresh" in every state.
            std::vector<std::string> steps;
            if (row.restart) {
                steps.push_back("restart");
            }
            steps.push_back(row.wake ? "refresh wake" : "refresh");
            if (row.after) {
                steps.push_back("schedule");
                // Looks at the session after the command. A reset that succeeds leaves none, so
                // "data" is missing, while a reset refused as stale keeps the session and the
                // step.
                if (session_of(host)) {
                    steps.push_back("data");
                }
                steps.push_back("status");
            }
            EXPECT_EQ(follow_ups.steps(), steps);
        }
    }
}

// The host's own follow-ups: the revision of the change and the status reach
// the page, under the session the store holds afterwards.
TEST(RepositoryExecution, FollowUpsReachThePageAsEvents) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_args(own_seed, std::nullopt)).find("error"),
              std::string::npos);
    // Creating the identity sends events too. They have to arrive before the list is cleared, or
    // they could be taken for those of the next command.
    ASSERT_TRUE(host.backend->wait_for("vesk-reception-event", 2));
    ASSERT_TRUE(host.backend->wait_for("vesk-reception-status", 1));
    host.backend->clear_emitted();

    const std::string answer =
        host.call("native_repository",
                  args_of(commands()[static_cast<std::size_t>(OperationKind::PutContact)], 1));
    // The announcement must carry the revision the command answered, so the expected texts are
    // built from it.
    const std::uint64_t revision = parsed(answer).as_object().find("revision")->as_unsigned();
    // Checked without waiting: the status must have been sent by the time the answer is there.
    EXPECT_FALSE(host.backend->emitted("vesk-reception-status").empty());
    // The poll loop sends events of its own meanwhile (also for this revision);
    // the announcement is the pair in this order.
    const std::string r = std::to_string(revision);
    const std::string messages =
        R"({"generation":1,"event":{"type":"messages-changed","revision":)" + r + "}}";
    const std::string unread =
        R"({"generation":1,"event":{"type":"unread-changed","revision":)" + r + "}}";
    // The events may come after the answer, so the check is repeated. Every attempt scans the list
    // from the start.
    EXPECT_TRUE(vesk_client_core::test_support::eventually([&] {
        bool messages_seen = false;
        for (const auto& event : host.backend->emitted("vesk-reception-event")) {
            messages_seen = messages_seen || event.payload == messages;
            // The unread event counts only after the messages event, and other events may lie
            // between them.
            if (messages_seen && event.payload == unread) {
                return true;
            }
        }
        return false;
    }));
}

TEST(RepositoryExecution, AFailedReadRunsNothing) {
    HostApp host;
    RecordingFollowUps follow_ups;
    // Operation names are case-sensitive. Only the start of the message is compared, so whatever
    // follows the rejected name is left open.
    EXPECT_EQ(
        call_repository(host, R"({"command":{"operation":"Snapshot"},"expectedGeneration":1})",
                        follow_ups)
            .rfind("error: invalid args `command` for command `native_repository`: unknown "
                   "variant `Snapshot`",
                   0),
        0u);
    // The generation is unsigned, so -1 already fails while the arguments are read and never gets
    // to the gate.
    EXPECT_EQ(
        call_repository(host, R"({"command":{"operation":"snapshot"},"expectedGeneration":-1})",
                        follow_ups),
        "error: invalid args `expectedGeneration` for command `native_repository`: invalid "
        "value: integer `-1`, expected u64");
    // No bridge, so no store and no lock file; no follow-up step.
    EXPECT_TRUE(follow_ups.steps().empty());
    EXPECT_EQ(host.vault_builds.load(), 0);
    // Not even the data directory may have been created by the two failed calls.
    EXPECT_FALSE(std::filesystem::exists(host.data_dir()));
    EXPECT_TRUE(host.backend->emitted().empty());
}

// ---------------------------------------------------------------------------
// Identities

std::string repository(HostApp& host, const std::string& command,
                       std::optional<std::uint64_t> expected) {
    // Goes through the host with its own follow-ups, unlike call_repository, which takes the steps
    // to record from the test.
    return host.call("native_repository", args_of(command, expected));
}

// Reads the raw text through a separate connection. String values come back with their JSON
// quotes, numbers without, and a missing key gives nullopt.
std::optional<std::string> meta_of(HostApp& host, const std::string& key) {
    return store::testing::RawDb(host.db_path()).meta(key);
}

// Follows the generation through four changes: create gives 1, the same seed again 2, reset 3 and
// the next create 4. It goes on counting across the reset, so commands from before it cannot match
// again.
TEST(RepositoryIdentity, GenerationsOfCreateAgainResetAndCreate) {
    HostApp host;
    const std::string key = public_key_of("seed");
    // A fresh store: handed over as an import of no data, generation 1.
    expect_public_identity(host.call("native_repository", create_args("seed", std::nullopt,
                                                                      R"(["relay.example:7000"])")),
                           "seed", 1);
    // The vault files the keys under the public key.
    EXPECT_TRUE(host.vault->holds(key));
    const json::Value first = parsed(repository(host, R"({"operation":"snapshot"})", 1));
    EXPECT_EQ(json::write(*first.as_object().find("origins")).value(), R"(["relay.example:7000"])");
    EXPECT_EQ(json::write(*first.as_object().find("relayMode")).value(), R"("configured")");
    // Nobody has sent any settings yet, so these are the defaults of a new store.
    EXPECT_EQ(
        json::write(*first.as_object().find("settings")).value(),
        R"({"backgroundEnabled":true,"notificationsEnabled":true,"notificationContent":"contact"})");

    // The same seed under generation 1: the same keys, generation 2, the
    // command's origins ignored, and the identity is not retired.
    expect_public_identity(
        host.call("native_repository", create_args("seed", 1, R"(["other.example:1"])")), "seed",
        2);
    const json::Value second = parsed(repository(host, R"({"operation":"snapshot"})", 2));
    EXPECT_EQ(json::write(*second.as_object().find("origins")).value(), R"(["relay.example:7000"])");
    // Old and new identity share one vault item here. Retiring the old one would delete the keys
    // the session still needs.
    EXPECT_TRUE(host.vault->holds(key));
    EXPECT_EQ(meta_of(host, "retiredIdentity"), std::nullopt);

    // Reset under generation 2: generation 3 without an identity, the item removed.
    EXPECT_EQ(repository(host, R"({"operation":"resetIdentity"})", 2), "null");
    EXPECT_EQ(session_of(host), std::nullopt);
    // The generation outlives the identity: the session is gone, but the count stays in the store
    // for the next one.
    EXPECT_EQ(meta_of(host, "generation"), "3");
    EXPECT_FALSE(host.vault->holds(key));
    EXPECT_EQ(meta_of(host, "retiredIdentity"), std::nullopt);

    // A new identity without a session: whatever the expected generation says.
    expect_public_identity(host.call("native_repository", create_args("next", 77)), "next", 4);
    // Generation 2 was valid before the reset. The store is at 4 now, so the command is refused.
    EXPECT_EQ(repository(host, R"({"operation":"snapshot"})", 2), "error: identity changed");
}

TEST(RepositoryIdentity, ReplacingRemovesTheOldItemBeforeAnswering) {
    HostApp host;
    expect_public_identity(host.call("native_repository", create_args("one", std::nullopt)), "one",
                           1);
    expect_public_identity(host.call("native_repository", create_args("two", 1)), "two", 2);
    // Checked directly after the answer and without waiting, because the removal belongs to the
    // command itself.
    EXPECT_FALSE(host.vault->holds(public_key_of("one")));
    EXPECT_TRUE(host.vault->holds(public_key_of("two")));
    EXPECT_EQ(meta_of(host, "retiredIdentity"), std::nullopt);
    // publicIdentity passes the gate without a generation, so a caller can learn the current one
    // from it.
    expect_public_identity(repository(host, R"({"operation":"publicIdentity"})", std::nullopt),
                           "two", 2);
    // Without a matching generation nothing is written.
    EXPECT_EQ(host.call("native_repository", create_args("three", std::nullopt)),
              "error: identity changed");
    // With a session, createIdentity needs the current generation: leaving it out fails just as
    // the outdated 1 does while the store is at 2.
    EXPECT_EQ(host.call("native_repository", create_args("three", 1)), "error: identity changed");
    // The gate refuses before any key is written, so no item is left behind.
    EXPECT_FALSE(host.vault->holds(public_key_of("three")));
}

TEST(RepositoryIdentity, AVaultThatRefusesRemovalKeepsTheRetiredIdentity) {
    HostApp host;
    const std::string one = public_key_of("one");
    ASSERT_EQ(host.call("native_repository", create_args("one", std::nullopt)).find("error"),
              std::string::npos);
    // Only removals fail from here on. Writing still works, so the new identity can be stored.
    host.vault->fail_removes(vesk_client_core::Error::SecretsUnavailable);
    // The identity is replaced; its clean-up fails and is retried later.
    EXPECT_EQ(host.call("native_repository", create_args("two", 1)), "error: secrets unavailable");
    EXPECT_EQ(session_of(host), (store::Session{public_key_of("two"), 2}));
    EXPECT_EQ(meta_of(host, "retiredIdentity"), "\"" + one + "\"");
    // The list mixes all three gates, and reads with changes. The clean-up runs ahead of the
    // operation itself, so even a plain read fails while it cannot finish.
    for (const char* command :
         {R"({"operation":"snapshot"})", R"({"operation":"publicIdentity"})",
          R"({"operation":"migrationStatus"})", R"({"operation":"resetIdentity"})",
          R"({"operation":"markRead","peer":"p"})"}) {
        EXPECT_EQ(repository(host, command, 2), "error: secrets unavailable") << command;
    }
    // The gate comes first.
    EXPECT_EQ(repository(host, R"({"operation":"snapshot"})", 1), "error: identity changed");
    // The reset in the list changed nothing either: it failed at the clean-up, before its own
    // work.
    EXPECT_EQ(session_of(host), (store::Session{public_key_of("two"), 2}));

    // Once removal works again, the next ordinary command finishes the clean-up on its way. No
    // separate retry is needed.
    host.vault->fail_removes(std::nullopt);
    EXPECT_NE(repository(host, R"({"operation":"snapshot"})", 2).find("\"revision\""),
              std::string::npos);
    EXPECT_EQ(meta_of(host, "retiredIdentity"), std::nullopt);
    EXPECT_FALSE(host.vault->holds(one));
}

TEST(RepositoryIdentity, AFailedReplacementTakesTheNewItemAway) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_args("one", std::nullopt)).find("error"),
              std::string::npos);
    // Another writer changes the generation while the keys are being written,
    // so the replacement finds another session.
    host.vault->on_write(
        [&] { store::testing::RawDb(host.db_path()).set_meta("generation", "5"); });
    // The gate still saw generation 1. The hook then stores 5 during the key write, so the
    // replacement no longer finds the session it expects and takes back the item it has just
    // written.
    EXPECT_EQ(host.call("native_repository", create_args("two", 1)), "error: identity changed");
    EXPECT_FALSE(host.vault->holds(public_key_of("two")));
    EXPECT_TRUE(host.vault->holds(public_key_of("one")));

    // The same seed again writes the session's own item, which stays.
    store::testing::RawDb(host.db_path()).set_meta("generation", "1");
    // Generation 1 was restored so that the gate passes, and the hook sets 5 again in the middle.
    // Removing the written item, as in the first case, would leave the session without its keys.
    EXPECT_EQ(host.call("native_repository", create_args("one", 1)), "error: identity changed");
    EXPECT_TRUE(host.vault->holds(public_key_of("one")));
    // The hook refers to the host, so it is taken out before the host is destroyed.
    host.vault->on_write(nullptr);
}

TEST(RepositoryIdentity, ResetCancelsTrackedRequestsAndClearsTheVisiblePeer) {
    // The reset on the empty store also creates the bridge that is fetched below.
    HostApp host;
    // Nothing stored: null, and every tracked request is cancelled all the same.
    EXPECT_EQ(repository(host, R"({"operation":"resetIdentity"})", std::nullopt), "null");
    const SharedBridge bridge = existing_bridge(host.handle());
    const auto operation =
        vesk_client_core::transport::Operation::with_budget(std::chrono::minutes(1));
    auto first = TrackedOperation::register_operation(bridge, "r1", operation);
    ASSERT_TRUE(first);
    *bridge->visibility->slot().lock() = "peer";
    EXPECT_EQ(repository(host, R"({"operation":"resetIdentity"})", std::nullopt), "null");
    // The reset found no identity to remove, yet the request and the visible peer are cleared all
    // the same.
    EXPECT_TRUE(operation.token.is_cancelled());
    EXPECT_EQ(bridge->visibility->visible_peer(), std::nullopt);

    // A stale generation clears nothing.
    ASSERT_EQ(host.call("native_repository", create_args("one", std::nullopt)).find("error"),
              std::string::npos);
    const auto second_operation =
        vesk_client_core::transport::Operation::with_budget(std::chrono::minutes(1));
    auto second = TrackedOperation::register_operation(bridge, "r2", second_operation);
    ASSERT_TRUE(second);
    *bridge->visibility->slot().lock() = "peer";
    // The store is at generation 1, so the gate refuses 2. The checks below show that the
    // cancelling comes after the gate and not before it.
    EXPECT_EQ(repository(host, R"({"operation":"resetIdentity"})", 2), "error: identity changed");
    EXPECT_FALSE(second_operation.token.is_cancelled());
    EXPECT_EQ(bridge->visibility->visible_peer(), "peer");
    EXPECT_NE(session_of(host), std::nullopt);
}

// ---------------------------------------------------------------------------
// Sign and markRead

TEST(RepositorySign, RefusesTextThatReadsAsJson) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_args("one", std::nullopt)).find("error"),
              std::string::npos);
    // The same seed gives the same keys, so the test can make the expected signatures itself.
    const Identity identity = Identity::from_owned_seed("one");
    const std::string sign = R"({"operation":"sign","data":)";
    // Text is refused when its first character after white space is an opening brace or bracket,
    // whether or not it is complete JSON. The white space includes Unicode spaces such as U+00A0,
    // U+2003 and U+3000.
    for (const std::string& data :
         {std::string(R"({"to":"x","from":"y"})"),
          std::string(R"(["vesk-envelope-retrieval-v2",1])"),
          std::string(R"(["acknowledgeEnvelope","id"])"), std::string(" \t\r\n{}"),
          std::string("\u00a0["), std::string("\u2003\u3000{")}) {
        // The data goes through the JSON writer because it holds quotes and control characters
        // that would break the command text.
        EXPECT_EQ(repository(host, sign + json::write(json::Value(data)).value() + "}", 1),
                  "error: invalid encoding")
            << data;
    }
    // Accepted are empty text, closing brackets, and opening ones that come after other
    // characters: " hello [" starts with h once the spaces are skipped.
    for (const std::string& data :
         {std::string("hello"), std::string(""), std::string("x{\"a\":1}"), std::string("}"),
          std::string("]"), std::string(" hello [")}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        const auto signature = identity.sign({bytes, data.size()});
        ASSERT_TRUE(signature);
        // Equality can be asked for because the same key and the same bytes give the same
        // signature each time.
        EXPECT_EQ(repository(host, sign + json::write(json::Value(data)).value() + "}", 1),
                  json::write(json::Value(*signature)).value())
            << data;
    }
}

TEST(RepositoryMarkRead, OnlyTheConversationOnScreenIsRead) {
    HostApp host;
    ASSERT_EQ(host.call("native_repository", create_args("one", std::nullopt)).find("error"),
              std::string::npos);
    const SharedBridge bridge = existing_bridge(host.handle());
    const store::Session session{public_key_of("one"), 1};
    const std::string peer = store::testing::key(7);
    // Puts one message from the peer straight into the store, which makes a conversation with an
    // unread count of 1.
    ASSERT_TRUE(bridge->database.receive(
        session, store::testing::received(peer, session.identity, "m1", "hi", json::Value(5)),
        std::nullopt));
    // Reads the first conversation of the snapshot, which is the only one here. The answer must be
    // a snapshot, since an error text has no such members.
    const auto unread = [&](const std::string& answer) {
        const json::Value value = parsed(answer);
        return value.as_object()
            .find("conversations")
            ->as_array()
            .at(0)
            .as_object()
            .find("unread")
            ->as_unsigned();
    };
    const std::string mark = R"({"operation":"markRead","peer":")" + peer + R"("})";
    // No peer is on screen yet. The command still succeeds and answers a snapshot, but the count
    // stays at 1.
    EXPECT_EQ(unread(repository(host, mark, 1)), 1u);
    // Near misses: one character too many, the first one missing, and empty. The visible peer must
    // equal the command's peer as a whole, so a prefix or suffix is not enough.
    for (const std::string& shown : {peer + "x", peer.substr(1), std::string("")}) {
        *bridge->visibility->slot().lock() = shown;
        EXPECT_EQ(unread(repository(host, mark, 1)), 1u) << shown;
    }
    *bridge->visibility->slot().lock() = peer;
    // The same command as before. Only the visible peer has changed, and now the count drops from
    // 1 to 0.
    EXPECT_EQ(unread(repository(host, mark, 1)), 0u);
}

}  // namespace
}  // namespace client_lib::native::commands
