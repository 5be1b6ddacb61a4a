/*
 * Finds embedded files by exact path and unpacks their Brotli streams in memory. Lookups scan the
 * table in order and nothing is cached, so each get decodes afresh into a vector the caller owns.
 * The entry pointers and hash views, by contrast, point into the table's underlying data and must
 * not outlive it.
 */
#include "shell/core/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vesk_shell {

const EmbeddedAsset* AssetTable::find(std::string_view path) const noexcept {
    for (const EmbeddedAsset& asset : files) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    const EmbeddedAsset* asset = find(path);
    if (asset == nullptr) {
        return std::nullopt;
    }
    return brotli_decode(asset->brotli, asset->decoded_size);
}

std::vector<std::string_view> AssetTable::script_hashes_for(std::string_view path) const {
    std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
    // A page without an entry of its own gets just the table-wide hashes.
    for (const PageHashes& page : page_hashes) {
        if (page.path == path) {
            out.insert(out.end(), page.scripts.begin(), page.scripts.end());
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t size_hint) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    // The buffer must not start empty, because doubling zero would never make room. Without a
    // hint, a 100-byte stream starts with 464 bytes and an empty one with 64.
    std::vector<std::uint8_t> out(size_hint > 0 ? size_hint : stream.size() * 4 + 64);
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t produced = 0;
    for (;;) {
        // Recomputed each round, because growing the buffer can move it. The input pointer and
        // count carry over, as the decoder advances them itself.
        std::size_t available_out = out.size() - produced;
        std::uint8_t* next_out = out.data() + produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Counts all output so far, not just this round's: a 464-byte buffer with 64 bytes left
        // holds 400.
        produced = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) {
                return std::nullopt;  // bytes after the end of the stream
            }
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // Resizing keeps the bytes already written, so a hint that is too small costs extra
            // rounds but no data.
            out.resize(out.size() * 2);
            continue;
        }
        // NEEDS_MORE_INPUT with all input given: truncated; or a corrupt stream.
        return std::nullopt;
    }
}

}  // namespace vesk_shell
