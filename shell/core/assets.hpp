#pragma once

// The embedded web assets: each file one complete Brotli stream, decoded on
// every request; the script hashes of the content-security policy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vesk_shell {

struct EmbeddedAsset {
    std::string_view path;  // begins with "/"
    std::span<const std::uint8_t> brotli;
    std::size_t decoded_size = 0;  // a hint; the stream decides
};

// Hashes of the inline scripts of one page ("'sha256-…'" sources).
struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> scripts;
};

struct AssetTable {
    std::span<const EmbeddedAsset> files;
    // "'sha256-" + base64 of the decoded file's SHA-256 + "'", in order.
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_hashes;

    // The entry with exactly this path, or null.
    const EmbeddedAsset* find(std::string_view path) const noexcept;
    // The decoded bytes of the entry with exactly this path; nothing when
    // there is no entry or its stream does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // The table's script hashes followed by the page's own.
    std::vector<std::string_view> script_hashes_for(std::string_view path) const;
};

// One whole Brotli stream; nothing when it is corrupt, truncated or followed
// by trailing bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t size_hint = 0);

}  // namespace vesk_shell
