/*
 * Checks how request paths are answered from a table of Brotli-compressed files. The fixture
 * compresses small texts, damages one stream and builds the table and the content policy from
 * them; tests then send paths through serve and look at status, key, type, body and headers.
 * Decoding and the extraction of a path from a URI are also tested directly. Storage is shared
 * within the fixture, so the order in which it is filled matters.
 */
#include "shell/core/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk_shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
    // The encoder needs its output space up front: size goes in as the capacity and comes back as
    // the number of bytes written. The resize below cuts off the unused rest, which would
    // otherwise count as trailing bytes and make decoding fail.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Six files like the embedded set, one more whose stream is corrupt.
class AssetServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add("/index.html", "<!doctype html><title>Vesk</title>");
        add("/appearance.js", "document.documentElement.dataset.theme='dark';");
        add("/assets/index-CPlqmKAf.js", "console.log('bundle');");
        add("/assets/index-DGu3g8A9.css", "body{margin:0}");
        add("/favicon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
        add("/vesk-icon.png", std::string("\x89PNG\r\n\x1a\n", 8));
        add("/broken.js", "this stream will be damaged");
        // The file added last is the one at back(), so /broken.js must stay the final add. A
        // flipped byte in the middle and a missing last byte spoil its stream.
        streams_.back()[streams_.back().size() / 2] ^= 0x5a;
        streams_.back().resize(streams_.back().size() - 1);
        // Entries are made after the last add and after the damage: growing the vectors moves
        // their elements, and shortening a stream changes its length, so entries made earlier
        // could refer to old places or sizes.
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            files_.push_back(EmbeddedAsset{paths_[i], streams_[i], 0});
        }
        table_.files = files_;
        table_.script_hashes = hashes_;
        // No script-src is set here; the one that pages carry has to come from the script hashes
        // of the table.
        policy_.insert("connect-src", "ipc: http://ipc.localhost");
        policy_.insert("default-src", "'self'");
    }
    void add(std::string path, const std::string& text) {
        paths_.push_back(std::move(path));
        streams_.push_back(compress(text));
    }
    AssetResponse serve(std::string_view path) const { return serve_asset(table_, policy_, path); }
    std::string_view decoded_index() const { return "<!doctype html><title>Vesk</title>"; }

    std::vector<std::string> paths_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<EmbeddedAsset> files_;
    const std::vector<std::string_view> hashes_{"'sha256-A'", "'sha256-B'"};
    AssetTable table_;
    Csp policy_;
};

TEST_F(AssetServerTest, PathsAnswerAsTheTableSays) {
    struct Case {
        const char* request;
        const char* key;
        const char* type;
    };
    // A query or fragment is cut at whichever mark comes first, one trailing slash is dropped, and
    // percent escapes are decoded: %2D is "-", %2e is ".", %2F is "/". What then matches no file
    // gets the index page with status 200, including the bad escape %zz, a name in the wrong case
    // and the file that cannot be decoded.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html?x#y", "/index.html", "text/html"},
        {"/index.html#y?x", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
        {"/assets", "/index.html", "text/html"},
        {"/no/such/route", "/index.html", "text/html"},
        {"/appearance.js", "/appearance.js", "text/javascript"},
        {"/appearance.js/", "/appearance.js", "text/javascript"},
        {"/assets/index-CPlqmKAf.js", "/assets/index-CPlqmKAf.js", "text/javascript"},
        {"/assets/index%2DCPlqmKAf%2ejs", "/assets/index-CPlqmKAf.js", "text/javascript"},
        {"/assets%2Findex-DGu3g8A9.css", "/assets/index-DGu3g8A9.css", "text/css"},
        {"/assets/index-DGu3g8A9.css?v=1", "/assets/index-DGu3g8A9.css", "text/css"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"/vesk-icon.png", "/vesk-icon.png", "image/png"},
        {"/%zz", "/index.html", "text/html"},
        {"/APPEARANCE.JS", "/index.html", "text/html"},
        {"/broken.js", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        const AssetResponse response = serve(c.request);
        EXPECT_EQ(response.status, 200) << c.request;
        EXPECT_EQ(response.key, c.key) << c.request;
        EXPECT_EQ(response.content_type, c.type) << c.request;
        EXPECT_FALSE(response.body.empty()) << c.request;
        // One header, the policy, goes with pages; scripts, styles and images carry none.
        const bool page = std::string_view(c.key).ends_with(".html");
        EXPECT_EQ(response.headers.size(), page ? 1u : 0u) << c.request;
    }
    EXPECT_EQ(text_of(serve("/index.html?x#y").body), decoded_index());
}

TEST_F(AssetServerTest, PagesCarryThePolicyWithTheScriptHashes) {
    const AssetResponse response = serve("/");
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
    // Directives come out in name order, and script-src starts from 'self', the value of
    // default-src, before the hashes are appended.
    EXPECT_EQ(response.headers[0].second,
              "connect-src ipc: http://ipc.localhost; default-src 'self'; "
              "script-src 'self' 'sha256-A' 'sha256-B'");
}

TEST_F(AssetServerTest, ACorruptStreamIsAbsentNeverAnEmptyAnswer) {
    EXPECT_FALSE(table_.get("/broken.js"));
    EXPECT_TRUE(table_.get("/appearance.js"));
    // Truncated, trailing bytes, empty, not Brotli at all.
    std::vector<std::uint8_t> stream = streams_[1];
    EXPECT_FALSE(brotli_decode(std::span(stream).first(stream.size() - 2)));
    // The whole stream is intact again here, with one byte after its end; that alone must make it
    // fail.
    stream.push_back(0);
    EXPECT_FALSE(brotli_decode(stream));
    EXPECT_FALSE(brotli_decode({}));
    const std::string plain = "plain text";
    EXPECT_FALSE(brotli_decode(
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())));
}

TEST_F(AssetServerTest, WithoutADecodableIndexTheAnswerIsNotFound) {
    // The index is also the fallback for unknown paths, so once it cannot be decoded there is
    // nothing left to answer with.
    streams_[0][3] ^= 0xff;
    streams_[0].resize(streams_[0].size() / 2);
    // The entry is set again because the stream is now half as long; the old one would still give
    // the former length.
    files_[0].brotli = streams_[0];
    const AssetResponse response = serve("/");
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
    // Other files still answer.
    EXPECT_EQ(serve("/favicon.svg").status, 200);
}

TEST(AssetServer, LargeStreamsDecodeWholeWithoutASizeHint) {
    std::string big;
    for (int i = 0; i < 30000; ++i) {
        // The numbers run 0, 7919, 15838 and wrap for the first time at i = 127, where 1005713
        // becomes 5710. The largest product, 29999 * 7919, still fits an int. The text grows far
        // beyond the small files above, so the decoder has to enlarge its output.
        big += std::to_string(i * 7919 % 1000003);
    }
    const auto stream = compress(big);
    auto decoded = brotli_decode(stream);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text_of(*decoded), big);
}

TEST(AssetServer, PathOfUriKeepsOnlyOurScheme) {
    EXPECT_EQ(path_of_uri("vesk://app/index.html?x"), "/index.html?x");
    EXPECT_EQ(path_of_uri("vesk://app"), "/");
    EXPECT_EQ(path_of_uri("vesk://app?x"), "/?x");
    // The host must end right after "app". Foreign hosts and schemes give "/", so their own path
    // is not looked up.
    EXPECT_EQ(path_of_uri("vesk://apple/x"), "/");
    EXPECT_EQ(path_of_uri("https://app/x"), "/");
}

}  // namespace
}  // namespace vesk_shell
