/*
 * Checks a value that can be reached only through a lock guard, and the poison mark that an
 * exception leaves on it. The guard gives access to the value, frees the mutex when it goes out of
 * scope, and marks the value poisoned if a new exception is carrying control out of that scope.
 * The mark stays, and both the value and later guards report it.
 */
#include "host/native/guarded.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace client_lib::native {
namespace {

TEST(Guarded, AnExceptionLeavingTheCriticalSectionPoisonsIt) {
    Guarded<std::optional<std::string>> slot;
    {
        auto held = slot.lock();
        EXPECT_FALSE(held.poisoned());
        *held = "peer";
    }
    // A normal release leaves no mark.
    EXPECT_FALSE(slot.poisoned());
    EXPECT_THROW(
        {
            auto held = slot.lock();
            held->reset();
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(slot.poisoned());
    // The mutex is free again, and every later holder is told.
    auto held = slot.lock();
    // Locking a poisoned value still succeeds, so it is up to the holder to ask.
    EXPECT_TRUE(held.poisoned());
}

TEST(Guarded, AnExceptionCaughtInsideOrThrownOutsideLeavesItSound) {
    Guarded<int> value(1);
    try {
        auto held = value.lock();
        // The exception is caught before the guard's scope ends, so the guard is destroyed
        // normally.
        try {
            throw std::runtime_error("caught inside");
        } catch (const std::runtime_error&) {
        }
        *held = 2;
    } catch (...) {
    }
    EXPECT_FALSE(value.poisoned());
    // A guard made while another exception is already unwinding (in a
    // destructor during unwinding) poisons only for a new exception.
    struct LocksWhileUnwinding {
        Guarded<int>* g;
        // Runs while "outside" is already in flight. The guard begins and ends under that same
        // exception, so none is new to it.
        ~LocksWhileUnwinding() {
            auto held = g->lock();
            *held = 3;
        }
    };
    try {
        LocksWhileUnwinding locker{&value};
        throw std::runtime_error("outside");
    } catch (...) {
    }
    EXPECT_FALSE(value.poisoned());
    EXPECT_EQ(*value.lock(), 3);
}

TEST(Guarded, ExcludesConcurrentHolders) {
    Guarded<std::vector<int>> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // The temporary guard lives to the end of the full expression, so push_back runs
                // under the lock.
                list.lock()->push_back(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 8 threads * 1000 pushes; a lost push would give less.
    EXPECT_EQ(list.lock()->size(), 8000u);
}

}  // namespace
}  // namespace client_lib::native
