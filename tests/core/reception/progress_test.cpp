/*
 * Checks how a run's progress is packed into one 64-bit word, with completed passes in the upper
 * 32 bits and added messages in the lower 32.
 */
#include "core/reception/progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk_client_core::reception {
namespace {

TEST(SyncProgress, PassesInTheHighWordAndMessagesInTheLow) {
    SyncProgressState progress;
    EXPECT_EQ(progress.word(), 0u);
    SyncResult result;
    result.passes_completed = 2;
    result.messages_added = 7;
    // Counters that the word does not carry change nothing.
    result.duplicates = 9;
    result.distinct_relays_responded = 3;
    progress.update(result);
    EXPECT_EQ(progress.word(), 2 * (std::uint64_t{1} << 32) + 7);
    EXPECT_EQ(SyncProgressState::passes_completed(progress.word()), 2u);
    EXPECT_EQ(SyncProgressState::messages_added(progress.word()), 7u);

    // With both counters at their 32-bit maximum the word is all ones, so neither half loses bits
    // to the other.
    result.passes_completed = 0xffffffffu;
    result.messages_added = 0xffffffffu;
    progress.update(result);
    EXPECT_EQ(progress.word(), 0xffffffffffffffffu);
}

}  // namespace
}  // namespace vesk_client_core::reception
