/*
 * Checks how records are read from JSON and written back, down to the exact error texts, and how
 * messages compare. Most tests are tables run through check_cases: a row calls an instance of
 * rewrite, which reads the input both straight from text and by way of a parsed value, demands the
 * same outcome from both, and returns the written text or the error. One row thus covers two
 * readers and the text writer. Other tests build records or values in code to reach the value
 * writer and number kinds that a table cannot set. The tests share only constants, so their order
 * does not matter.
 */
#include "core/value/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::model {
namespace {

// Reads a record from text and writes it back as compact text, or gives
// "error: " and the reader's message. Reading the already parsed value must
// give the same outcome as reading the text.
template <class R>
std::string rewrite(std::string_view text) {
    // The result of this read is what the function returns; the read through a parsed value serves
    // as a check against it.
    auto from_text = json::from_text<R>(text);
    auto parsed = json::parse(text);
    // Text that is not JSON gives no value to read, so the comparison is skipped and the text
    // reader's message is returned alone.
    if (parsed) {
        auto from_value = json::from_value<R>(*parsed);
        // This has to be EXPECT: the fatal ASSERT macros return without a value and do not compile
        // in a function that returns a string.
        EXPECT_EQ(static_cast<bool>(from_value), static_cast<bool>(from_text)) << text;
        // Each branch needs both reads to have ended the same way. When they disagree, the check
        // above has already failed, and neither a missing record nor a missing error is touched.
        if (from_value && from_text) {
            // Comparing the written texts asks no operator== of R and also tells 5 from 5.0.
            EXPECT_EQ(json::to_text(*from_value).value(), json::to_text(*from_text).value())
                << text;
        } else if (!from_value && !from_text) {
            EXPECT_EQ(from_value.error().message, from_text.error().message) << text;
        }
    }
    if (!from_text) {
        // The prefix keeps a failure apart from written text, since no JSON text starts with
        // "error: ".
        return "error: " + from_text.error().message;
    }
    return json::to_text(*from_text).value();
}

// A row carries a pointer to an instance of rewrite, so one table can mix record types, as the
// enumeration test does. The two texts are bare pointers: what they point to must live until
// check_cases returns, and an input would be cut at a zero byte.
struct RewriteCase {
    std::string (*read)(std::string_view);
    const char* input;
    const char* expected;  // the written text, or "error: " and the message
};

void check_cases(const std::vector<RewriteCase>& cases) {
    for (const RewriteCase& c : cases) {
        // A mismatch does not stop the loop, so the remaining rows still run. The failure is
        // reported at this line whichever test called it, and the printed input is what identifies
        // the row.
        EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
    }
}

// This text already has the fixed member order and the written number form, so it serves both as
// an input and as the expected output.
constexpr const char* full_contact =
    R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":"Ann","addedAt":1.5})";
// A contact without a name is written with no name member at all, not with a null. The 5.0 is the
// written form even for inputs that say 5.
constexpr const char* nameless_contact =
    R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5.0})";

TEST(ContactRecord, ReadsBothFormsAndWritesItsFixedForm) {
    const auto read = &rewrite<Contact>;
    // Absent and null names give the same output, but an empty name is a name and stays. The array
    // form cannot leave the name out, so null holds its place. A member spelt "Name" counts as
    // unknown, because names differ by case.
    check_cases({
        {read, full_contact, full_contact},
        // Any member order; written in the fixed order.
        {read,
         R"({"addedAt":1.5,"name":"Ann","encryptionPublicKey":"E","identityPublicKey":"I","id":"c1"})",
         full_contact},
        {read, R"(["c1","I","E","Ann",1.5])", full_contact},
        // Absent, null and empty names.
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5})",
         nameless_contact},
        {read,
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":null,"addedAt":5})",
         nameless_contact},
        {read, R"(["c1","I","E",null,5])", nameless_contact},
        {read,
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":"","addedAt":0})",
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":"","addedAt":0.0})"},
        // A double takes any number and is written in floating-point form.
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1e3})",
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1000.0})"},
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":-2})",
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":-2.0})"},
        {read,
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1700000000123})",
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1700000000123.0})"},
        // Unknown members are skipped, even repeated ones, whatever their value.
        {read,
         R"({"x":{"deep":[1,{"y":null}]},"id":"c1","identityPublicKey":"I","x":2,)"
         R"("encryptionPublicKey":"E","Name":"other","addedAt":5.0})",
         nameless_contact},
        // Surrounding whitespace is allowed.
        {read, " \n\t[\"c1\" , \"I\",\"E\",null,5.0]\r\n ", nameless_contact},
        // Members are matched after unescaping, byte for byte.
        {read,
         R"({"\u0069d":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5.0})",
         nameless_contact},
    });
}

TEST(ContactRecord, RefusesWhatBreaksTheRules) {
    const auto read = &rewrite<Contact>;
    // With several members missing, the message names the first in record order: the row without
    // id and addedAt reports `id`. The duplicate rows also need parse to keep repeated members,
    // since rewrite expects the same message from the value reader. An array that is too long is
    // counted to its end, so seven elements report 7, not 6, but a wrong type among the first five
    // is reported before the length.
    check_cases({
        {read,
         R"({"id":"c1","id":"c2","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5})",
         "error: duplicate field `id`"},
        {read,
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":null,"name":"A",)"
         R"("addedAt":5})",
         "error: duplicate field `name`"},
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E"})",
         "error: missing field `addedAt`"},
        {read, R"({"identityPublicKey":"I","encryptionPublicKey":"E"})",
         "error: missing field `id`"},
        {read, R"({"ID":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5})",
         "error: missing field `id`"},
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":null})",
         "error: invalid type: null, expected f64"},
        {read, R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":"5"})",
         "error: invalid type: string \"5\", expected f64"},
        {read, R"({"id":7,"identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5})",
         "error: invalid type: integer `7`, expected a string"},
        {read,
         R"({"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","name":1,)"
         R"("addedAt":5})",
         "error: invalid type: integer `1`, expected a string"},
        // The array form has exactly one element per member; the optional name too.
        {read, R"(["c1","I","E",null])",
         "error: invalid length 4, expected struct Contact with 5 elements"},
        {read, R"([])", "error: invalid length 0, expected struct Contact with 5 elements"},
        {read, R"(["c1","I","E",null,5.0,1])",
         "error: invalid length 6, expected fewer elements in array"},
        {read, R"(["c1","I","E",5.0,null])",
         "error: invalid type: floating point `5.0`, expected a string"},
        // Elements are read in order: a bad element before the end comes first.
        {read, R"(["c1",5])", "error: invalid type: integer `5`, expected a string"},
        {read, R"(["c1","I","E",null,5.0,"x","y"])",
         "error: invalid length 7, expected fewer elements in array"},
        {read, R"(["c1","I","E",null,"x","y"])", "error: invalid type: string \"x\", expected f64"},
        {read, R"("c1")", "error: invalid type: string \"c1\", expected struct Contact"},
        {read, R"(null)", "error: invalid type: null, expected struct Contact"},
        {read, R"(true)", "error: invalid type: boolean `true`, expected struct Contact"},
    });
}

TEST(ContactRecord, TextReaderRefusesTrailingContentAndBrokenJson) {
    // The same record with trailing whitespace is accepted, which shows that the refusals below
    // come from the tail and not from the record.
    EXPECT_TRUE(json::from_text<Contact>(std::string(full_contact) + " \n"));
    // Some tails are complete JSON values of their own, such as {} and 0, so the reader has to
    // check for the end of the input and not merely for broken syntax.
    for (std::string tail : {"x", ",", "{}", "]", "\"\"", "0"}) {
        EXPECT_FALSE(json::from_text<Contact>(std::string(full_contact) + tail)) << tail;
    }
    // A skipped member must still be well-formed.
    EXPECT_FALSE(json::from_text<Contact>(
        R"({"x":[1,],"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":5})"));
    // Empty input holds no JSON value and is refused instead of giving an empty record.
    EXPECT_FALSE(json::from_text<Contact>(""));
}

TEST(RecordReaders, NameTheExpectedRecordAndItsElementCount) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* record;
        int members;
    };
    // The counts include optional members: Contact has 5 with its name, and RelayState has 3
    // although two of them may be absent. A record that gains or loses a member needs its count
    // changed here.
    const Case cases[] = {
        {&rewrite<Contact>, "struct Contact", 5},
        {&rewrite<Message>, "struct Message", 6},
        {&rewrite<Conversation>, "struct Conversation", 4},
        {&rewrite<KnownRelay>, "struct KnownRelay", 4},
        {&rewrite<RelayState>, "struct RelayState", 3},
        {&rewrite<ReceptionSettings>, "struct ReceptionSettings", 3},
        {&rewrite<LegacyData>, "struct LegacyData", 6},
    };
    for (const Case& c : cases) {
        // An empty array fails at the first element, and the message still gives the full count,
        // as in "invalid length 0, expected struct Contact with 5 elements".
        EXPECT_EQ(c.read("[]"), "error: invalid length 0, expected " + std::string(c.record) +
                                    " with " + std::to_string(c.members) + " elements");
        // A value that is neither an object nor an array is refused by its kind, and then the
        // message names the record without a count.
        EXPECT_EQ(c.read("\"x\""),
                  "error: invalid type: string \"x\", expected " + std::string(c.record));
        EXPECT_EQ(c.read("-1.5"),
                  "error: invalid type: floating point `-1.5`, expected " + std::string(c.record));
    }
}

TEST(RecordReaders, FailuresBecomeInvalidEncoding) {
    // The declared type matters. It turns the reader's own error, which carries a message, into
    // the core error; with auto the result would keep the message form that rewrite relies on.
    const Result<Contact> broken = json::from_text<Contact>("{");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), Error::InvalidEncoding);
    // This text is well-formed JSON and only lacks members, yet it ends as the same core error as
    // the broken text above.
    const Result<Contact> incomplete = json::from_text<Contact>(R"({"id":"c1"})");
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error(), Error::InvalidEncoding);
    // The displayed text is general: which member was missing is not part of it.
    EXPECT_EQ(error::display(incomplete.error()), "invalid encoding");
}

// The text stops right after the colon of timestamp and is not JSON by itself; message_with
// completes it.
constexpr const char* message_prefix =
    R"({"id":"m1","content":"hi","from":"F","to":"T","timestamp":)";

// Both arguments are pasted in as raw JSON, so a string needs its own quotes: "5" gives the number
// 5, while "\"5\"" gives a text. The defaults produce ...,"timestamp":5,"sent":true}.
std::string message_with(std::string_view timestamp, std::string_view sent = "true") {
    return std::string(message_prefix) + std::string(timestamp) + ",\"sent\":" + std::string(sent) +
           "}";
}

TEST(MessageRecord, TimestampKeepsItsValueAndNumberKind) {
    struct Case {
        const char* read;
        const char* written;
    };
    // The spelling of a number is not kept, only its value and kind: 5.00 becomes 5.0 and 1e3
    // becomes 1000.0, but 5 never turns into 5.0. The last rows show that a timestamp may be any
    // JSON value, and that an object in it keeps its member order.
    const Case cases[] = {
        {"5", "5"},
        {"5.0", "5.0"},
        {"5.00", "5.0"},
        {"1e3", "1000.0"},
        {"-3", "-3"},
        {"-2.5", "-2.5"},
        {"0.1", "0.1"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1e300", "1e+300"},
        {"null", "null"},
        {"\"yesterday\"", "\"yesterday\""},
        {"true", "true"},
        {R"({"b":1,"a":[1.0,"x",null]})", R"({"b":1,"a":[1.0,"x",null]})"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        // If the read fails, this holds the error text, so the comparison below prints the
        // reader's message.
        const std::string written = rewrite<Message>(message_with(c.read));
        EXPECT_EQ(written, message_with(c.written)) << c.read;
        // The written text reads back to an equal message.
        auto again = json::from_text<Message>(written);
        // An error text in written is not JSON, so a failed first read ends the test here, before
        // the next line dereferences a result that has no message.
        ASSERT_TRUE(again) << c.read;
        // The right side is read afresh from the original spelling, so 1e3 and its written form
        // 1000.0 must give equal messages.
        EXPECT_EQ(*again, *json::from_text<Message>(message_with(c.read))) << c.read;
    }
}

TEST(MessageRecord, ReadsBothFormsAndRefusesBrokenOnes) {
    const auto read = &rewrite<Message>;
    // The rows take pointers into these strings, so both must stay alive and unchanged until
    // check_cases returns.
    const std::string sent = message_with("5");
    const std::string received = message_with("5", "false");
    // The timestamp may be any value but may not be absent, and sent takes only a boolean, so 1
    // does not pass for true. An empty object lacks all six members and reports the first, `id`.
    check_cases({
        {read, R"(["m1","hi","F","T",5,true])", sent.c_str()},
        {read, R"({"sent":false,"timestamp":5,"to":"T","from":"F","content":"hi","id":"m1"})",
         received.c_str()},
        {read, R"({"id":"m1","content":"hi","from":"F","to":"T","sent":true})",
         "error: missing field `timestamp`"},
        {read, R"({"id":"m1","content":"hi","from":"F","to":"T","timestamp":5})",
         "error: missing field `sent`"},
        {read, R"({"id":"m1","content":"hi","from":"F","to":"T","timestamp":5,"sent":1})",
         "error: invalid type: integer `1`, expected a boolean"},
        {read,
         R"({"id":"m1","content":"hi","from":"F","to":"T","timestamp":5,"timestamp":6,)"
         R"("sent":true})",
         "error: duplicate field `timestamp`"},
        {read, R"(["m1","hi","F","T",5])",
         "error: invalid length 5, expected struct Message with 6 elements"},
        {read, R"({})", "error: missing field `id`"},
        {read, "5", "error: invalid type: integer `5`, expected struct Message"},
    });
}

TEST(MessageRecord, PeerIsTheAddresseeOfASentMessageAndTheSenderOfAReceivedOne) {
    // The members are filled by position, in the order of the array form: id, content, from, to,
    // timestamp, sent. Here from and to are neighbours of the same type, so swapping them would
    // still compile and would turn both expectations around.
    Message m{"m1", "hi", "F", "T", json::Value(5), true};
    EXPECT_EQ(m.peer(), "T");
    // Nothing but the flag changes, so the flag alone must move the peer from "T" to "F".
    m.sent = false;
    EXPECT_EQ(m.peer(), "F");
}

TEST(MessageEquality, FollowsJsonValueEqualityOfTimestamps) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The kind decides before the number does: 1e3 is read as a double, so it differs from 1000
    // but equals 1000.0, and 0 differs from -0.0. Between doubles the numbers count, so 0.0 equals
    // -0.0 and 50e-1 equals 5.0.
    const Case cases[] = {
        {"5", "5", true},
        {"5", "5.0", false},
        {"5.0", "5.00", true},
        {"5.0", "50e-1", true},
        {"1e3", "1000", false},
        {"1e3", "1000.0", true},
        {"-1", "-1", true},
        {"-1", "-1.0", false},
        {"0", "-0.0", false},
        {"0.0", "-0.0", true},
        {"\"5\"", "5", false},
        {"null", "null", true},
        {"null", "false", false},
        {"true", "true", true},
        {"true", "false", false},
        {R"({"a":1,"b":[2.0,"x"]})", R"({"b":[2.0,"x"],"a":1})", true},
        {R"({"a":1,"b":[2.0,"x"]})", R"({"b":[2,"x"],"a":1})", false},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {"[]", "{}", false},
    };
    for (const Case& c : cases) {
        // The two messages share all other members through message_with, so the timestamp alone
        // decides the result.
        auto a = json::from_text<Message>(message_with(c.a));
        auto b = json::from_text<Message>(message_with(c.b));
        // Both reads must succeed before they are dereferenced, and the printed pair shows which
        // row failed.
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(*a == *b, c.equal) << c.a << " / " << c.b;
        // The swapped comparison catches an equality that looks only for the members of its left
        // side, as {"a":1} against {"a":1,"b":null} would reveal.
        EXPECT_EQ(*b == *a, c.equal) << c.b << " / " << c.a;
    }
}

TEST(MessageEquality, ComparesEveryTextAndTheFlag) {
    // The timestamp stays the same throughout this test; the one above varies it alone.
    const Message base{"m1", "hi", "F", "T", json::Value(5), true};
    EXPECT_EQ(base, base);
    Message other = base;
    other.id = "m2";
    EXPECT_NE(base, other);
    // Starting again from base before each change keeps the difference to one member, so each
    // check can fail only for the member it names.
    other = base;
    // The trailing space here and the lower-case letters below must count as differences: texts
    // are compared as they are, without trimming or folding case.
    other.content = "hi ";
    EXPECT_NE(base, other);
    other = base;
    other.from = "f";
    EXPECT_NE(base, other);
    other = base;
    other.to = "t";
    EXPECT_NE(base, other);
    other = base;
    other.sent = false;
    EXPECT_NE(base, other);

    // Lists are equal when of the same length and pairwise equal in order.
    Message second = base;
    second.id = "m2";
    const std::vector<Message> list{base, second};
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma between the braces.
    EXPECT_EQ(list, (std::vector<Message>{base, second}));
    EXPECT_NE(list, (std::vector<Message>{second, base}));
    // The shorter list is a prefix of the longer one, so comparing only the shared positions would
    // wrongly find them equal.
    EXPECT_NE(list, (std::vector<Message>{base}));
}

TEST(ConversationRecord, UnreadIsAnUnsigned64BitInteger) {
    const auto read = &rewrite<Conversation>;
    // The wording separates two failures. An integer outside the range is an invalid value, as
    // with -1, while a floating-point number is an invalid type even when it is whole, as with
    // 2.0. One more than 18446744073709551615 no longer fits 64 bits and is read as a double, so
    // it is reported as the rounded 18446744073709552000.0.
    check_cases({
        {read, R"({"peerPublicKey":"P","lastMessage":"hi","lastMessageAt":5.0,"unread":2})",
         R"({"peerPublicKey":"P","lastMessage":"hi","lastMessageAt":5.0,"unread":2})"},
        {read, R"(["P","",null,0])",
         R"({"peerPublicKey":"P","lastMessage":"","lastMessageAt":null,"unread":0})"},
        {read, R"(["P","",null,18446744073709551615])",
         R"({"peerPublicKey":"P","lastMessage":"","lastMessageAt":null,"unread":18446744073709551615})"},
        {read, R"(["P","",null,2.0])", "error: invalid type: floating point `2.0`, expected u64"},
        {read, R"(["P","",null,1e3])",
         "error: invalid type: floating point `1000.0`, expected u64"},
        {read, R"(["P","",null,-1])", "error: invalid value: integer `-1`, expected u64"},
        {read, R"(["P","",null,18446744073709551616])",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {read, R"(["P","",null,"2"])", "error: invalid type: string \"2\", expected u64"},
        // lastMessageAt is required even though null is a value of it.
        {read, R"({"peerPublicKey":"P","lastMessage":"","unread":0})",
         "error: missing field `lastMessageAt`"},
        {read, R"(["P","",null])",
         "error: invalid length 3, expected struct Conversation with 4 elements"},
    });
}

TEST(KnownRelayRecord, FailuresIsAnUnsigned32BitInteger) {
    const auto read = &rewrite<KnownRelay>;
    // Here 4294967296 is still an integer to the parser, so it is refused by range and not by
    // type, unlike the first number past 64 bits in a conversation. The expected type in the
    // message follows the member: u64 for seenAt and u32 for failures.
    check_cases({
        {read, R"({"address":"r1:80","publicKey":"K","seenAt":7,"failures":4294967295})",
         R"({"address":"r1:80","publicKey":"K","seenAt":7,"failures":4294967295})"},
        {read, R"(["r1:80","K",0,0])",
         R"({"address":"r1:80","publicKey":"K","seenAt":0,"failures":0})"},
        {read, R"(["r1:80","K",0,4294967296])",
         "error: invalid value: integer `4294967296`, expected u32"},
        {read, R"(["r1:80","K",0,-1])", "error: invalid value: integer `-1`, expected u32"},
        {read, R"(["r1:80","K",0,1.0])", "error: invalid type: floating point `1.0`, expected u32"},
        {read, R"(["r1:80","K",-7,0])", "error: invalid value: integer `-7`, expected u64"},
        {read, R"(["r1:80","K",5.0,0])", "error: invalid type: floating point `5.0`, expected u64"},
        {read, R"({"address":"r1:80","publicKey":"K","seenAt":7})",
         "error: missing field `failures`"},
    });
}

TEST(RelayStateRecord, OptionalMembersAreNullWhenAbsent) {
    const auto read = &rewrite<RelayState>;
    // Unlike the name of a contact, an absent member of this record is written out as null, so the
    // three members appear even when the input had only contacts.
    const char* empty = R"({"contacts":[],"lastDiscovery":null,"lastSource":null})";
    // One list may mix relays in array form and in object form, and they are written alike as
    // objects in fixed order. The contacts list itself is not optional: leaving it out and giving
    // null are both refused. A wrong element is reported against KnownRelay and not against the
    // outer record.
    check_cases({
        {read, R"({"contacts":[]})", empty},
        {read, R"({"contacts":[],"lastDiscovery":null})", empty},
        {read, R"({"lastSource":null,"contacts":[]})", empty},
        {read, R"([[],null,null])", empty},
        {read,
         R"({"contacts":[["r1:80","K",1,2],{"failures":0,"seenAt":3,"publicKey":"L",)"
         R"("address":"r2:81"}],"lastDiscovery":9,"lastSource":"S"})",
         R"({"contacts":[{"address":"r1:80","publicKey":"K","seenAt":1,"failures":2},)"
         R"({"address":"r2:81","publicKey":"L","seenAt":3,"failures":0}],"lastDiscovery":9,)"
         R"("lastSource":"S"})"},
        {read, R"({"lastDiscovery":null,"lastSource":null})", "error: missing field `contacts`"},
        {read, R"({"contacts":null})", "error: invalid type: null, expected a sequence"},
        {read, R"({"contacts":{}})", "error: invalid type: map, expected a sequence"},
        {read, R"([[],null])",
         "error: invalid length 2, expected struct RelayState with 3 elements"},
        {read, R"([[],null,null,null])",
         "error: invalid length 4, expected fewer elements in array"},
        {read, R"({"contacts":[],"lastDiscovery":5.0})",
         "error: invalid type: floating point `5.0`, expected u64"},
        {read, R"({"contacts":[],"lastSource":5})",
         "error: invalid type: integer `5`, expected a string"},
        {read, R"({"contacts":["r1:80"]})",
         "error: invalid type: string \"r1:80\", expected struct KnownRelay"},
        {read, R"({"contacts":[["r1:80","K",1]]})",
         "error: invalid length 3, expected struct KnownRelay with 4 elements"},
    });
}

TEST(EnumerationRecords, ReadOnlyExactNamesOrTheOneMemberObjectForm) {
    const auto mode = &rewrite<RelayMode>;
    const auto content = &rewrite<NotificationContent>;
    // Both accepted forms are written back as the plain string. Names match exactly, so a capital
    // letter or a trailing space makes an unknown variant. The list of names in the message
    // depends on their count: two are joined by "or", three follow "one of".
    check_cases({
        {mode, R"("configured")", R"("configured")"},
        {mode, R"("automatic")", R"("automatic")"},
        {mode, R"({"automatic":null})", R"("automatic")"},
        {mode, R"({"configured":null})", R"("configured")"},
        {mode, R"("Configured")",
         "error: unknown variant `Configured`, expected `configured` or `automatic`"},
        {mode, R"("automatic ")",
         "error: unknown variant `automatic `, expected `configured` or `automatic`"},
        {mode, R"("")", "error: unknown variant ``, expected `configured` or `automatic`"},
        {mode, R"({"Automatic":null})",
         "error: unknown variant `Automatic`, expected `configured` or `automatic`"},
        {mode, R"({"automatic":1})", "error: invalid type: integer `1`, expected unit"},
        {mode, R"({"automatic":{}})", "error: invalid type: map, expected unit"},
        // The name is checked before the value of the object form.
        {mode, R"({"manual":1})",
         "error: unknown variant `manual`, expected `configured` or `automatic`"},
        {mode, R"({})", "error: invalid value: map, expected map with a single key"},
        {mode, R"({"automatic":null,"configured":null})",
         "error: invalid value: map, expected map with a single key"},
        {mode, R"(1)", "error: invalid type: integer `1`, expected string or map"},
        {mode, R"(null)", "error: invalid type: null, expected string or map"},
        {mode, R"(["automatic"])", "error: invalid type: sequence, expected string or map"},
        {content, R"("generic")", R"("generic")"},
        {content, R"("contact")", R"("contact")"},
        {content, R"({"preview":null})", R"("preview")"},
        {content, R"("Preview")",
         "error: unknown variant `Preview`, expected one of `generic`, `contact`, `preview`"},
        {content, R"({"full":null})",
         "error: unknown variant `full`, expected one of `generic`, `contact`, `preview`"},
        {content, R"(2)", "error: invalid type: integer `2`, expected string or map"},
    });
}

TEST(ReceptionSettingsRecord, ReadsBothForms) {
    const auto read = &rewrite<ReceptionSettings>;
    // The content is "contact" so that the rows below can give it as a string or as a one-member
    // object and still expect this text.
    const char* settings =
        R"({"backgroundEnabled":true,"notificationsEnabled":false,"notificationContent":"contact"})";
    // The object form of an enumeration also works inside the array form of a record. Neither side
    // is lenient: the string "false" is not a boolean, and notificationContent has no default, so
    // absent and null are both errors.
    check_cases({
        {read, settings, settings},
        {read, R"([true,false,"contact"])", settings},
        {read, R"([true,false,{"contact":null}])", settings},
        {read,
         R"({"notificationContent":"contact","extra":1,"notificationsEnabled":false,)"
         R"("backgroundEnabled":true})",
         settings},
        {read, R"([true,false])",
         "error: invalid length 2, expected struct ReceptionSettings with 3 elements"},
        {read, R"({"backgroundEnabled":true,"notificationsEnabled":false})",
         "error: missing field `notificationContent`"},
        {read,
         R"({"backgroundEnabled":true,"notificationsEnabled":false,"notificationContent":null})",
         "error: invalid type: null, expected string or map"},
        {read, R"([true,"false","contact"])",
         "error: invalid type: string \"false\", expected a boolean"},
        {read, R"([true,false,"CONTACT"])",
         "error: unknown variant `CONTACT`, expected one of `generic`, `contact`, `preview`"},
        {read, R"("settings")",
         "error: invalid type: string \"settings\", expected struct ReceptionSettings"},
    });
}

// This is an input and the expected output at once, so it must stay in written form: addedAt as
// 1.0, no name member, nulls in relayState, and the message keys in the order B, a, b.
constexpr const char* legacy_written =
    R"({"contacts":[{"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E","addedAt":1.0}],)"
    R"("conversations":[{"peerPublicKey":"P","lastMessage":"hi","lastMessageAt":5,"unread":1}],)"
    R"("messages":{"B":[],"a":[{"id":"m1","content":"hi","from":"a","to":"T","timestamp":5,)"
    R"("sent":false}],"b":[]},"origins":["r1:80"],"relayMode":"automatic",)"
    R"("relayState":{"contacts":[],"lastDiscovery":null,"lastSource":null}})";

TEST(LegacyDataRecord, ReadsBothFormsAndWritesMessagesInKeyByteOrder) {
    const auto read = &rewrite<LegacyData>;
    // The second and third rows spell the same data with other member orders, array forms and key
    // orders, and must still give legacy_written. The keys under messages are data, not record
    // members, so a repeated key is no error there: "a" first has a message and then an empty
    // list, and ends up empty. Failures deep inside come out with the inner message alone, as when
    // ["m0"] reports struct Message with 6 elements.
    check_cases({
        {read, legacy_written, legacy_written},
        {read,
         R"({"relayState":[[],null,null],"relayMode":{"automatic":null},"origins":["r1:80"],)"
         R"("messages":{"b":[],"a":[["m1","hi","a","T",5,false]],"B":[]},)"
         R"("conversations":[["P","hi",5,1]],"contacts":[["c1","I","E",null,1]]})",
         legacy_written},
        {read,
         R"([[["c1","I","E",null,1]],[["P","hi",5,1]],{"b":[],"B":[],)"
         R"("a":[["m1","hi","a","T",5,false]]},["r1:80"],"automatic",[[],null,null]])",
         legacy_written},
        // A repeated key of the map keeps the later list.
        {read,
         R"({"contacts":[],"conversations":[],"messages":{"a":[["m0","x","a","T",1,false]],)"
         R"("b":[],"a":[]},"origins":[],"relayMode":"configured","relayState":{"contacts":[]}})",
         R"({"contacts":[],"conversations":[],"messages":{"a":[],"b":[]},"origins":[],)"
         R"("relayMode":"configured","relayState":{"contacts":[],"lastDiscovery":null,)"
         R"("lastSource":null}})"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":{},"origins":[],"relayMode":"configured"})",
         "error: missing field `relayState`"},
        {read, R"([[],[],{},[],"configured"])",
         "error: invalid length 5, expected struct LegacyData with 6 elements"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":[],"origins":[],"relayMode":"configured",)"
         R"("relayState":[[],null,null]})",
         "error: invalid type: sequence, expected a map"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":{"a":{}},"origins":[],)"
         R"("relayMode":"configured","relayState":[[],null,null]})",
         "error: invalid type: map, expected a sequence"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":{"a":[["m0"]]},"origins":[],)"
         R"("relayMode":"configured","relayState":[[],null,null]})",
         "error: invalid length 1, expected struct Message with 6 elements"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":{},"origins":[1],)"
         R"("relayMode":"configured","relayState":[[],null,null]})",
         "error: invalid type: integer `1`, expected a string"},
        {read,
         R"({"contacts":[],"conversations":[],"messages":{},"origins":[],)"
         R"("relayMode":"Automatic","relayState":[[],null,null]})",
         "error: unknown variant `Automatic`, expected `configured` or `automatic`"},
        {read, R"(7)", "error: invalid type: integer `7`, expected struct LegacyData"},
    });
}

TEST(SnapshotRecord, WritesEveryMemberInOrderWithPeersInByteOrder) {
    Snapshot snapshot;
    // One contact has no name and the next has one, so the expected text shows both the omitted
    // and the written member.
    snapshot.contacts.push_back(Contact{"c1", "I", "E", std::nullopt, 2.0});
    snapshot.contacts.push_back(Contact{"c2", "J", "F", std::string("Bo"), 3.5});
    // The conversation holds a double 5.0 and the message below an integer 5. They must come out
    // as 5.0 and 5, which shows that the kind is carried through from values built in code.
    snapshot.conversations.push_back(Conversation{"P", "hi", json::Value(5.0), 0});
    const Message message{"m1", "hi", "b", "T", json::Value(5), false};
    // Upper case sorts before lower case, and bytes of 128 and more after both.
    snapshot.messages["b"] = {message};
    // The keys go in as b, this one, Z, a and are expected as Z, a, b and then this one, so the
    // order cannot come from insertion. The first byte, 0xC3, sorts last only when bytes compare
    // as unsigned; as a negative signed char it would come first.
    snapshot.messages["\xC3\xA9"] = {};
    snapshot.messages["Z"] = {};
    snapshot.messages["a"] = {};
    snapshot.origins = {"r1:80", "r2:81"};
    snapshot.relay_mode = RelayMode::Automatic;
    snapshot.relay_state.contacts.push_back(KnownRelay{"r1:80", "K", 10, 1});
    // Only one of the two optional members is set, so the text must show 11 for lastDiscovery and
    // null for lastSource.
    snapshot.relay_state.last_discovery = 11;
    snapshot.settings = ReceptionSettings{true, true, NotificationContent::Preview};
    snapshot.revision = 42;
    // The line with the two-byte key is an ordinary literal between raw ones, because a raw
    // literal would keep \xC3 as four characters instead of one byte.
    EXPECT_EQ(json::to_text(snapshot).value(),
              R"({"contacts":[{"id":"c1","identityPublicKey":"I","encryptionPublicKey":"E",)"
              R"("addedAt":2.0},{"id":"c2","identityPublicKey":"J","encryptionPublicKey":"F",)"
              R"("name":"Bo","addedAt":3.5}],"conversations":[{"peerPublicKey":"P",)"
              R"("lastMessage":"hi","lastMessageAt":5.0,"unread":0}],"messages":{"Z":[],"a":[],)"
              R"("b":[{"id":"m1","content":"hi","from":"b","to":"T","timestamp":5,"sent":false}],)"
              "\"\xC3\xA9\":[]},"
              R"("origins":["r1:80","r2:81"],"relayMode":"automatic","relayState":{"contacts":[)"
              R"({"address":"r1:80","publicKey":"K","seenAt":10,"failures":1}],"lastDiscovery":11,)"
              R"("lastSource":null},"settings":{"backgroundEnabled":true,)"
              R"("notificationsEnabled":true,"notificationContent":"preview"},"revision":42})");

    // The value writer builds the same members in the same order.
    const json::Value value = json::to_value(snapshot);
    // The check is fatal because as_object below is meant for a value that is an object.
    ASSERT_TRUE(value.is_object());
    std::vector<std::string> keys;
    for (const json::Member& m : value.as_object().members()) {
        keys.push_back(m.key);
    }
    // Only the outer keys are listed here; the comparison of full texts that follows covers the
    // nested members.
    EXPECT_EQ(keys, (std::vector<std::string>{"contacts", "conversations", "messages", "origins",
                                              "relayMode", "relayState", "settings", "revision"}));
    // The two writers must agree byte for byte, so a member order or number kind changed in only
    // one of them shows up here.
    EXPECT_EQ(json::write(value).value(), json::to_text(snapshot).value());
}

TEST(RecordReaders, ReadBuiltValuesLikeParsedOnes) {
    // A value built in code may hold a non-negative integer as a signed one.
    json::Object relay{{"address", json::Value("r1:80")},
                       {"publicKey", json::Value("K")},
                       {"seenAt", json::Value::signed_integer(7)},
                       {"failures", json::Value::signed_integer(4294967295)}};
    // The object is passed by name and not moved, because it is changed and read again below.
    auto read = json::from_value<KnownRelay>(json::Value(relay));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->seen_at, 7u);
    // This is the largest 32-bit value, held as a signed integer; the reader has to go by the
    // number and not by the kind it is stored in.
    EXPECT_EQ(read->failures, 4294967295u);
    // This is one past the 32-bit range. It relies on set replacing the old member: a second
    // `failures` would give the duplicate field message instead.
    relay.set("failures", json::Value::signed_integer(4294967296));
    EXPECT_EQ(json::from_value<KnownRelay>(json::Value(relay)).error().message,
              "invalid value: integer `4294967296`, expected u32");
    // The message must be the same as for -1 read from text in the KnownRelay table.
    relay.set("failures", json::Value::signed_integer(-1));
    EXPECT_EQ(json::from_value<KnownRelay>(json::Value(relay)).error().message,
              "invalid value: integer `-1`, expected u32");
}

TEST(RecordWriters, ValueFormKeepsNumberKindsAndMemberOrder) {
    const Contact contact{"c1", "I", "E", std::nullopt, 5.0};
    const json::Value value = json::to_value(contact);
    ASSERT_TRUE(value.is_object());
    const json::Object& object = value.as_object();
    // There are four members and not five because the missing name leaves no entry. The check is
    // fatal since index 3 is used next.
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ(object.members()[3].key, "addedAt");
    // A whole number such as 5.0 must stay a double in the value and not be stored as the integer
    // 5.
    EXPECT_TRUE(object.members()[3].value.is_double());
    // The member is truly absent; one holding null would give a pointer here.
    EXPECT_EQ(object.find("name"), nullptr);

    const KnownRelay relay{"r1:80", "K", 5, 6};
    const json::Value relay_value = json::to_value(relay);
    // The two members have different widths, 64 and 32 bits, and both must become the unsigned
    // kind.
    EXPECT_TRUE(relay_value.as_object().find("seenAt")->is_unsigned());
    EXPECT_TRUE(relay_value.as_object().find("failures")->is_unsigned());
}

}  // namespace
}  // namespace vesk_client_core::model
