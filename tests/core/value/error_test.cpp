/*
 * These tests fix the display text of every error kind and show how a failure travels through
 * Result. The kinds are visited by number from 0 to error::kind_count, and two small functions
 * built on each other exercise VESK_TRY_ASSIGN.
 */
#include "core/value/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/value/result.hpp"

namespace vesk_client_core {
namespace {

TEST(Error, EveryKindDisplaysItsFixedText) {
    // The order must be that of the enum values, since entry i is compared with the kind numbered
    // i.
    const char* expected[error::kind_count] = {
        "identity not initialized",
        "no allowed relays",
        "invalid encoding",
        "invalid identity",
        "invalid signature or response binding",
        "invalid envelope",
        "decryption failed",
        "invalid relay address",
        "unexpected relay response",
        "response exceeds size limit",
        "operation deadline reached",
        "operation cancelled",
        "identity changed",
        "operation already running",
        "network unavailable",
        "persistent storage failed",
        "stored message conflicts with received copy",
        "secrets unavailable",
        "notification service unavailable",
    };
    // Collects the texts to prove them distinct: two kinds sharing a text would leave the set
    // smaller than kind_count.
    std::set<std::string> seen;
    for (int i = 0; i < error::kind_count; ++i) {
        const auto kind = static_cast<Error>(i);
        EXPECT_EQ(error::display(kind), expected[i]) << "kind " << i;
        seen.insert(std::string(error::display(kind)));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(error::kind_count));
    EXPECT_EQ(sizeof(Error), 1u);
}

Result<int> half(int n) {
    if (n % 2 != 0) {
        return Error::InvalidEncoding;
    }
    return n / 2;
}

// Each VESK_TRY_ASSIGN either unpacks the value or returns the error from this function at once.
Result<int> quarter(int n) {
    VESK_TRY_ASSIGN(int h, half(n));
    VESK_TRY_ASSIGN(int q, half(h));
    return q;
}

TEST(Result, PropagatesTheFirstFailure) {
    // 8 gives 4 and then 2. 6 gives 3, which fails in the second step, and 7 already fails in the
    // first.
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error(), Error::InvalidEncoding);
    EXPECT_EQ(quarter(7).error(), Error::InvalidEncoding);
}

}  // namespace
}  // namespace vesk_client_core
