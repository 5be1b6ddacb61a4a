// Two hosts in one process exchange a message end to end through their
// dispatchers: each has its own application data directory, its identity's
// item in the private Secret Service, the real store, vault and runtime, and
// both use two test relays.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "core/vault/desktop.hpp"
#include "host/native/bridge.hpp"
#include "tests/host/support/answers.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/relay_fixture.hpp"
#include "tests/support/test_relay.hpp"

namespace client_lib::native {
namespace {

namespace json = vesk_client_core::json;
using testing::HostApp;
using testing::parsed;
using vesk_client_core::test_support::eventually;
using vesk_client_core::test_support::TestRelay;
using vesk_client_core::testing::fake_platform;
using vesk_client_core::testing::PlatformFunction;

// Both keys as the text found in the JSON answers. The identity key also names the peer in send,
// markRead and the snapshot; the encryption key is needed only to add the contact.
struct PublicIdentity {
    std::string identity;
    std::string encryption;
};

// The helpers build their commands by joining strings without escaping, so names and message texts
// must not contain quotes, backslashes or control characters. They also send generation 1 as a
// fixed value, which create() checks first.
class TwoHosts : public vesk_client_core::vault::testing::PrivateKeyringTest {
  protected:
    // A host on the keyring, its bridge built at once: the application data
    // directory is resolved from the environment each host sets when made.
    static std::unique_ptr<HostApp> keyring_host() {
        auto host = std::make_unique<HostApp>();
        // Must be in place before an identity is created, since the test later looks for the
        // identity's item in the keyring.
        host->vault->forward_to(std::make_shared<vesk_client_core::vault::desktop::DesktopVault>());
        return host;
    }

    // Gives a JSON array without spaces, such as ["a","b"]. The test compares it as text with the
    // array the host writes, so spacing and order both count.
    std::string origins() const {
        return R"([")" + relay1.address() + R"(",")" + relay2.address() + R"("])";
    }

    PublicIdentity create(HostApp& host) {
        const std::string answer =
            host.call("native_repository",
                      R"({"command":{"operation":"createIdentity","origins":)" + origins() + "}}");
        const json::Value value = parsed(answer);
        // A new host's first identity has generation 1. If this changed, the fixed
        // "expectedGeneration":1 in the other helpers would no longer match.
        EXPECT_EQ(value.as_object().find("generation")->as_unsigned(), 1u) << answer;
        return {value.as_object().find("identityPublicKey")->as_string(),
                value.as_object().find("encryptionPublicKey")->as_string()};
    }

    static std::string host_send(HostApp& host, const std::string& peer,
                                 const std::string& content) {
        return host.call("native_send", R"({"peer":")" + peer + R"(","content":")" + content +
                                            R"(","expectedGeneration":1})");
    }

    static std::string repository(HostApp& host, const std::string& command) {
        return host.call("native_repository",
                         R"({"command":)" + command + R"(,"expectedGeneration":1})");
    }

    static std::string put_contact(const PublicIdentity& peer, const std::string& name) {
        return R"({"operation":"putContact","contact":{"id":"contact-)" + name +
               R"(","identityPublicKey":")" + peer.identity + R"(","encryptionPublicKey":")" +
               peer.encryption + R"(","name":")" + name + R"(","addedAt":1700000000000}})";
    }

    // A missing conversation is reported as a test failure, so the 0 returned then cannot pass for
    // a conversation that has been read.
    static std::uint64_t unread_of(const json::Value& snapshot, const std::string& peer) {
        for (const json::Value& conversation :
             snapshot.as_object().find("conversations")->as_array()) {
            if (conversation.as_object().find("peerPublicKey")->as_string() == peer) {
                return conversation.as_object().find("unread")->as_unsigned();
            }
        }
        ADD_FAILURE() << "no conversation with " << peer;
        return 0;
    }

    // Members of the fixture, while the hosts are locals of the test body: the hosts are destroyed
    // first, and the relays outlive them.
    TestRelay relay1;
    TestRelay relay2;
};

TEST_F(TwoHosts, AMessageFromAToB) {
    // Each host builds its bridge before the next one changes the environment.
    auto alice = keyring_host();
    const PublicIdentity a = create(*alice);
    auto bob = keyring_host();
    const PublicIdentity b = create(*bob);
    EXPECT_NE(a.identity, b.identity);
    // One item under each key shows that the second host added its own and did not replace the
    // first.
    EXPECT_EQ(vesk_client_core::vault::testing::stored_items(a.identity).size(), 1u);
    EXPECT_EQ(vesk_client_core::vault::testing::stored_items(b.identity).size(), 1u);
    // Different paths show that each host took its own data directory, although both read the same
    // process environment.
    EXPECT_NE(existing_bridge(alice->handle())->database.path(),
              existing_bridge(bob->handle())->database.path());

    // Bob's window loses the focus and background reception goes off, so
    // only his own sync receives.
    bob->main_window()->mirror_active(false);
    bob->window_event(vesk_shell::Focused{false});
    // The answer is a string in either case; finding "revision" in it tells an accepted change
    // from an error text.
    EXPECT_NE(
        repository(
            *bob,
            R"({"operation":"updateSettings","settings":{"backgroundEnabled":false,"notificationsEnabled":true,"notificationContent":"contact"}})")
            .find("\"revision\""),
        std::string::npos);

    // Each host adds the other as a contact before anything is sent. The answer must contain the
    // peer's key, which an error text would not.
    EXPECT_NE(repository(*alice, put_contact(b, "Bob")).find(b.identity), std::string::npos);
    EXPECT_NE(repository(*bob, put_contact(a, "Alice")).find(a.identity), std::string::npos);
    for (HostApp* host : {alice.get(), bob.get()}) {
        const json::Value snapshot =
            parsed(repository(*host, R"({"operation":"configureRelays","origins":)" + origins() +
                                         R"(,"mode":"configured"})"));
        // The origins are written back to JSON and compared whole, so a lost, added or reordered
        // relay fails here.
        EXPECT_EQ(json::write(*snapshot.as_object().find("origins")).value(), origins());
    }

    // The receipt is kept because its messageId is compared with the message that Bob's host
    // stores.
    const json::Value receipt = parsed(host_send(*alice, b.identity, "Bonjour Bob"));
    ASSERT_TRUE(receipt.is_object());
    EXPECT_TRUE(receipt.as_object().find("recorded")->as_bool());

    // One manual pass must be enough to bring the message in. With background reception off,
    // nothing else should take it first and leave this count at 0.
    const json::Value result = parsed(bob->call(
        "native_sync",
        R"({"request":{"requestId":"bob-1","trigger":"manual","budgetMs":60000,"maxPasses":1},"expectedGeneration":1})"));
    EXPECT_EQ(result.as_object().find("messagesAdded")->as_unsigned(), 1u);
    EXPECT_EQ(result.as_object().find("reason")->as_string(), "completed");

    const json::Value snapshot = parsed(repository(*bob, R"({"operation":"snapshot"})"));
    // Messages are grouped by the other party's identity key, so on Bob's side the key to look up
    // is Alice's.
    const json::Array& messages =
        snapshot.as_object().find("messages")->as_object().find(a.identity)->as_array();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].as_object().find("content")->as_string(), "Bonjour Bob");
    // The same id at both ends shows that this is the message Alice sent, not just one with equal
    // text.
    EXPECT_EQ(messages[0].as_object().find("id")->as_string(),
              receipt.as_object().find("messageId")->as_string());
    EXPECT_EQ(unread_of(snapshot, a.identity), 1u);

    // The notification task after the sync submitted Bob's one notification.
    EXPECT_TRUE(eventually([] { return fake_platform().count(PlatformFunction::Submit) == 1; }));
    // The setting "contact" above lets the notification name the sender, here by the name Bob gave
    // the contact. Both hosts share the fake platform, so the count of 1 also means that Alice's
    // host submitted nothing.
    EXPECT_NE(fake_platform().arguments(PlatformFunction::Submit)[0].find("Alice"),
              std::string::npos);

    // Bob opens the conversation: it is on screen, and reading clears it.
    bob->main_window()->mirror_active(true);
    bob->window_event(vesk_shell::Focused{true});
    EXPECT_EQ(bob->call("native_visible_peer",
                        R"({"peer":")" + a.identity + R"(","expectedGeneration":1})"),
              "null");
    // The answer to markRead is itself a snapshot, so the new unread count is read from it without
    // a second call.
    const json::Value read =
        parsed(repository(*bob, R"({"operation":"markRead","peer":")" + a.identity + R"("})"));
    EXPECT_EQ(unread_of(read, a.identity), 0u);
    // Still the one from the sync: gaining the focus, opening the conversation and reading it have
    // submitted no other.
    EXPECT_EQ(fake_platform().count(PlatformFunction::Submit), 1u);
}

}  // namespace
}  // namespace client_lib::native
