/*
 * Keeps one Mersenne Twister per thread, so draws need no lock. The first draw in a thread seeds
 * it through fill_random, or through std::random_device if that fails.
 */
#include "core/crypto/thread_random.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/random.hpp"

namespace vesk_client_core::crypto {

namespace {

std::mt19937_64 seeded() {
    std::array<std::uint32_t, 8> words{};
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(words.data()),
                                  words.size() * sizeof(std::uint32_t));
    if (!fill_random(bytes)) {
        // The system's other source of entropy; these draws need no secrecy.
        std::random_device device;
        for (std::uint32_t& word : words) {
            word = device();
        }
    }
    // The seed sequence spreads the 256 seed bits over the generator's much larger state.
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937_64(sequence);
}

}  // namespace

std::mt19937_64& thread_generator() {
    thread_local std::mt19937_64 generator = seeded();
    return generator;
}

std::size_t uniform_index(std::size_t count) {
    // Both bounds are inclusive, hence count - 1; a count of 0 would wrap to the largest
    // std::size_t.
    std::uniform_int_distribution<std::size_t> draw(0, count - 1);
    return draw(thread_generator());
}

}  // namespace vesk_client_core::crypto
