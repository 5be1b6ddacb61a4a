/*
 * Turns the page's source files into an asset table at the first call to page_assets. Each file is
 * read and compressed, and scripts are also hashed from their uncompressed bytes. The results stay
 * in one static Storage, which the returned table is built from, so later calls repeat none of the
 * work. A file that cannot be read or compressed ends the program with status 2.
 */
#include "tests/shell/gtk/selftest/test_assets.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk_shell::selftest {
namespace {

// Owners and what is built from them, side by side: hashes views the strings in hash_texts. Moving
// the whole struct keeps the vectors' elements in place, but a copy's views would still point into
// the source.
struct Storage {
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<EmbeddedAsset> files;
    std::vector<std::string> hash_texts;
    std::vector<std::string_view> hashes;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "selftest: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> compress(const std::string& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    // In and out: the buffer's capacity going in, the compressed length coming back, to which the
    // worst-case buffer is then cut.
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              out.data()) != BROTLI_TRUE) {
        std::fputs("selftest: brotli failed\n", stderr);
        std::exit(2);
    }
    out.resize(size);
    return out;
}

// "'sha256-" + standard Base64 of the SHA-256 of the bytes + "'".
std::string script_hash(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The 32-byte digest becomes 44 Base64 characters, and the length macro counts the closing NUL
    // too, so the array has 45 bytes.
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

}  // namespace

AssetTable page_assets() {
    static Storage storage = [] {
        Storage s;
        const std::string dir = std::string(VESK_SOURCE_DIR) + "/tests/shell/gtk/page";
        const char* names[] = {"/index.html", "/early.js", "/selftest.js", "/selftest.css"};
        for (const char* name : names) {
            const std::string bytes = read_file(dir + name);
            s.paths.emplace_back(name);
            s.streams.push_back(compress(bytes));
            // Two of the four names match, so hash_texts gets two entries, early.js first.
            if (std::string_view(name).ends_with(".js")) {
                s.hash_texts.push_back(script_hash(bytes));
            }
        }
        // A separate pass, once paths and streams have stopped growing: a push_back that
        // reallocates would invalidate references to their elements. The hashes below wait for the
        // same reason.
        for (std::size_t i = 0; i < s.paths.size(); ++i) {
            s.files.push_back(EmbeddedAsset{s.paths[i], s.streams[i], 0});
        }
        for (const std::string& hash : s.hash_texts) {
            s.hashes.push_back(hash);
        }
        return s;
    }();
    return AssetTable{storage.files, storage.hashes, {}};
}

}  // namespace vesk_shell::selftest
