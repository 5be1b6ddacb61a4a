/*
 * These tests fix which texts Endpoint::parse accepts as host and port, what it stores and how
 * display writes it back. Accepted cases check all three; refused cases must each give
 * Error::InvalidRelayAddress. The address helper builds texts of an exact length for the 260-byte
 * limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/value/endpoint.hpp"

namespace vesk_client_core::transport {
namespace {

// A host of the given number of bytes, a colon and the port text. (Built by
// appending: g++ 12 warns falsely about `std::string(n, c) + "..."` at -O2.)
std::string address(std::size_t host_bytes, std::string_view port) {
    std::string text(host_bytes, 'h');
    text.append(":").append(port);
    return text;
}

TEST(EndpointParse, AcceptsHostColonPortAndDisplaysItWithoutLeadingZeros) {
    struct Case {
        std::string text;
        std::string host;
        std::uint16_t port;
        std::string display;
    };
    // 254 host bytes, a colon and five port digits make 260 bytes, the longest text accepted.
    const std::string long_host(254, 'h');
    // Leading zeros are allowed up to five digits in all, so 00080 is port 80 while 000080 is
    // refused below. Display writes the number, not the original digits, but the host keeps its
    // case.
    const Case cases[] = {
        {"10.0.0.1:4000", "10.0.0.1", 4000, "10.0.0.1:4000"},
        {"relay-a.local:1", "relay-a.local", 1, "relay-a.local:1"},
        {"r1:65535", "r1", 65535, "r1:65535"},
        {"r1:0443", "r1", 443, "r1:443"},
        {"r1:00080", "r1", 80, "r1:80"},
        {"r1:00001", "r1", 1, "r1:1"},
        {"R1.Example-Host:443", "R1.Example-Host", 443, "R1.Example-Host:443"},
        {"...:80", "...", 80, "...:80"},
        {"-:80", "-", 80, "-:80"},
        {"0:9", "0", 9, "0:9"},
        {address(254, "65535"), long_host, 65535, address(254, "65535")},
    };
    for (const Case& c : cases) {
        auto parsed = Endpoint::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
        EXPECT_EQ(parsed->display(), c.display) << c.text;
    }
    EXPECT_EQ(address(254, "65535").size(), 260u);
}

TEST(EndpointParse, RefusesEverythingElseAsAnInvalidRelayAddress) {
    // The two texts with a NUL byte are given an explicit length, because a plain literal would
    // end at the NUL and test something else.
    const std::string refused[] = {
        "r1:65536",
        "r1:0",
        "r1:00000",
        "r1:99999",
        "r1:",
        ":80",
        ":",
        "",
        "r1",
        "r1:+80",
        "r1:-1",
        "r1: 80",
        "r1:80 ",
        " r1:80",
        "r1 :80",
        "r1:123456",
        "r1:000080",
        "r1:8O",
        "r1:0x50",
        "::1:80",
        "[::1]:80",
        "[r1]:80",
        "a:b:80",
        "my_relay:80",
        "r1/x:80",
        "caf\xC3\xA9:80",
        "r\x80:80",
        std::string("r1\0:80", 6),
        std::string("r1:8\0", 5),
        address(255, "65535"),  // 261 bytes
        address(300, "1"),
    };
    for (const std::string& text : refused) {
        auto parsed = Endpoint::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), Error::InvalidRelayAddress) << text;
    }
    // The length limit counts the whole text, not only the host.
    EXPECT_TRUE(Endpoint::parse(address(258, "1")));
    // 259 + 1 + 1 is 261 bytes, one too many, though the port has a single digit. The next line
    // reaches 261 with a shorter host and a zero-padded port.
    EXPECT_FALSE(Endpoint::parse(address(259, "1")));
    EXPECT_FALSE(Endpoint::parse(address(255, "00001")));
}

TEST(EndpointParse, CopiesTheHostOutOfTheBorrowedText) {
    std::string text = "relay.example:8080";
    auto parsed = Endpoint::parse(text);
    // Overwrites the source after parsing. A host that merely pointed into the text would now read
    // as a row of x.
    text.assign(text.size(), 'x');
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, "relay.example");
    EXPECT_EQ(*parsed, (Endpoint{"relay.example", 8080}));
}

}  // namespace
}  // namespace vesk_client_core::transport
