#pragma once

// A random generator local to the calling thread, seeded from the operating
// system's random source, for uniform draws and shuffles that need no secrecy.

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace vesk_client_core::crypto {

// The calling thread's generator; seeded on its first use in the thread.
std::mt19937_64& thread_generator();

// An index drawn uniformly from 0 to count - 1; count must not be 0.
std::size_t uniform_index(std::size_t count);

// Fisher-Yates over the thread's generator: every order equally likely.
template <class T>
void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        const std::size_t j = uniform_index(i);
        if (j != i - 1) {
            std::swap(items[i - 1], items[j]);
        }
    }
}

}  // namespace vesk_client_core::crypto
