/*
 * Tests fetch_text and fetch_to_file against local HTTPS servers whose certificates are made for
 * the test. The fixture puts one feed file into the served directory and prepares a Transfer with
 * the CA file, a deadline and a size limit; tests copy that Transfer to vary a setting. Files with
 * an added suffix such as .redirect, .stall or .unsized steer how the server answers for the name
 * before it.
 */
#include "shell/updater/https.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/updater/https_server.hpp"
#include "tests/shell/updater/tools.hpp"

namespace vesk_shell::updater {
namespace {

using testing::HttpsServer;
using testing::TempDir;
using testing::TestAuthority;
using testing::write_file;

class UpdaterHttpsTest : public ::testing::Test {
  protected:
    UpdaterHttpsTest() {
        std::filesystem::create_directory(site);
        write_file(site / "update.json", feed);
        transfer.ca_file = authority.ca_file().string();
        transfer.timeout = std::chrono::seconds(20);
        // CapsTheAnswerWithOrWithoutALength is built around this number of bytes.
        transfer.limit = 4096;
    }

    // The failure of fetching the path from the server.
    std::string failure(const HttpsServer& from, const std::string& path,
                        const Transfer& with) const {
        // An unexpected success is recorded without ending the test, and the empty string returned
        // then fails the caller's comparison as well.
        auto text = fetch_text(from.url(path), with);
        EXPECT_FALSE(text) << path << " was fetched";
        return text ? std::string() : text.error().text;
    }

    // The order of the members matters, since they are initialised from top to bottom: the
    // authority writes into dir, and the server needs a certificate from the authority. The site
    // directory itself is created only afterwards, in the constructor's body.
    TempDir dir;
    std::filesystem::path site = dir.file("site");
    TestAuthority authority{dir.path(), "vesk-test-ca"};
    HttpsServer server{site, authority.issue("server", "IP:127.0.0.1,DNS:localhost")};
    Transfer transfer;
    std::string feed = R"({"version":"0.4.0","platforms":{}})";
};

TEST_F(UpdaterHttpsTest, FetchesFromAServerTheCaFileVouchesFor) {
    auto text = fetch_text(server.url("/update.json"), transfer);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, feed);
}

TEST_F(UpdaterHttpsTest, RefusesCertificatesItCannotTrust) {
    TestAuthority stranger(dir.path(), "stranger-ca");
    HttpsServer unknown_issuer(site, stranger.issue("stranger", "IP:127.0.0.1"));
    HttpsServer other_host(site, authority.issue("other-host", "DNS:updates.example"));
    Transfer trusting_the_stranger = transfer;
    trusting_the_stranger.ca_file = stranger.ca_file().string();

    struct Case {
        const char* name;
        const HttpsServer& server;
        const Transfer& transfer;
    };
    // The third case uses the fixture's own server, which other tests reach without trouble, and
    // shows that the given CA file decides alone. Case holds references, so the servers and
    // transfers must outlive the array.
    const Case cases[] = {
        {"issued by an authority the CA file does not hold", unknown_issuer, transfer},
        {"issued for another host", other_host, transfer},
        {"trusting only another authority", server, trusting_the_stranger},
    };
    for (const Case& c : cases) {
        std::string text = failure(c.server, "/update.json", c.transfer);
        EXPECT_EQ(text.rfind("cannot download " + c.server.url("/update.json") + ": ", 0), 0u)
            << c.name << ": " << text;
    }
}

TEST_F(UpdaterHttpsTest, FollowsRedirectsOnlyToHttps) {
    // There is no moved.json itself; the .redirect file holds the address the server sends the
    // client to.
    write_file(site / "moved.json.redirect", server.url("/update.json"));
    auto moved = fetch_text(server.url("/moved.json"), transfer);
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(*moved, feed);

    // url("") is the bare origin, so cutting off the part before the port leaves the port number.
    // The redirect then differs from a working one only in its scheme.
    std::string port = server.url("").substr(std::string("https://127.0.0.1:").size());
    write_file(site / "plain.json.redirect", "http://127.0.0.1:" + port + "/update.json");
    EXPECT_NE(failure(server, "/plain.json", transfer).find("cannot download"), std::string::npos);

    // The address redirects to itself, so the client has to give up after some number of hops.
    write_file(site / "loop.json.redirect", server.url("/loop.json"));
    EXPECT_NE(failure(server, "/loop.json", transfer).find("cannot download"), std::string::npos);
}

TEST_F(UpdaterHttpsTest, RefusesPlainHttpAndOtherSchemes) {
    for (const char* url : {"http://127.0.0.1:9/update.json", "file:///etc/hostname",
                            "ftp://127.0.0.1:9/update.json"}) {
        auto text = fetch_text(url, transfer);
        ASSERT_FALSE(text) << url;
        EXPECT_EQ(text.error().text.rfind(std::string("cannot download ") + url + ": ", 0), 0u)
            << text.error().text;
    }
}

TEST_F(UpdaterHttpsTest, CapsTheAnswerWithOrWithoutALength) {
    // The limit is inclusive: 4096 bytes pass and 4097 are refused. With an .unsized file the
    // answer carries no length, so the excess can only be noticed while the body arrives.
    write_file(site / "full", std::string(4096, 'a'));
    write_file(site / "over", std::string(4097, 'a'));
    write_file(site / "over-unsized", std::string(100'000, 'a'));
    write_file(site / "over-unsized.unsized", "");
    write_file(site / "full-unsized", std::string(4096, 'a'));
    write_file(site / "full-unsized.unsized", "");
    for (const char* path : {"/full", "/full-unsized"}) {
        auto text = fetch_text(server.url(path), transfer);
        ASSERT_TRUE(text) << path << ": " << text.error().text;
        EXPECT_EQ(text->size(), 4096u);
    }
    for (const char* path : {"/over", "/over-unsized"}) {
        EXPECT_EQ(failure(server, path, transfer),
                  server.url(path) + " answered more than 4096 bytes");
    }
}

TEST_F(UpdaterHttpsTest, RefusesAnswersOtherThanOk) {
    // The whole message is compared, so different wording from the transfer library would break
    // this test.
    EXPECT_EQ(failure(server, "/missing.json", transfer),
              "cannot download " + server.url("/missing.json") +
                  ": The requested URL returned error: 404");
}

TEST_F(UpdaterHttpsTest, GivesUpAtTheDeadline) {
    write_file(site / "slow.json.stall", "60");
    Transfer impatient = transfer;
    // Replaces the fixture's 20 seconds, so the stalled answer runs into the deadline quickly.
    impatient.timeout = std::chrono::milliseconds(300);
    std::string text = failure(server, "/slow.json", impatient);
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(UpdaterHttpsTest, WritesTheBodyToTheFile) {
    std::string package(4000, '\0');
    // The cast keeps the low byte, so i = 37 gives 259 and is stored as 3. As 7 is odd, all 256
    // byte values occur, zero bytes and line feeds among them, which would expose any handling of
    // the body as text.
    for (std::size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 7);
    }
    write_file(site / "package", package);
    // The test owns the descriptor: it opens a file that must not exist yet and closes it before
    // reading the file back.
    int fd = ::open(dir.file("download").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto written = fetch_to_file(server.url("/package"), transfer, fd);
    ::close(fd);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(testing::read_file(dir.file("download")), package);
}

}  // namespace
}  // namespace vesk_shell::updater
