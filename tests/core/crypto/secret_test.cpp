#include "core/crypto/secret.hpp"

#include <gtest/gtest.h>

#include <new>

namespace vesk_client_core::crypto {
namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

TEST(CryptoSecret, BufferHoldsBytesAndText) {
    SecretBuffer buffer(std::string_view("secret"));
    EXPECT_EQ(buffer.view(), "secret");
    buffer.append(std::string_view(" text"));
    buffer.push_back('!');
    EXPECT_EQ(buffer.view(), "secret text!");
    // Appending a part of its own content while it grows.
    for (int i = 0; i < 5; ++i) {
        buffer.append(buffer.view());
    }
    EXPECT_EQ(buffer.size(), 12u * 32);
    EXPECT_EQ(buffer.view().substr(12, 12), "secret text!");

    SecretBuffer copy = buffer;
    EXPECT_EQ(copy, buffer);
    EXPECT_NE(copy.data(), buffer.data());
    SecretBuffer moved = std::move(copy);
    EXPECT_EQ(moved, buffer);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.data(), nullptr);

    SecretBuffer zeros(5);
    EXPECT_EQ(zeros.size(), 5u);
    EXPECT_TRUE(all_zero(zeros.data(), 5));
    EXPECT_TRUE(SecretBuffer().empty());
}

TEST(CryptoSecret, ClearAndShrinkWipeTheStorage) {
    SecretBuffer buffer(std::string_view("0123456789abcdef"));
    const std::uint8_t* storage = buffer.data();
    const std::size_t capacity = buffer.capacity();
    buffer.resize(4);
    EXPECT_EQ(buffer.view(), "0123");
    EXPECT_TRUE(all_zero(storage + 4, capacity - 4));
    buffer.resize(8);
    EXPECT_EQ(buffer.view(), std::string_view("0123\0\0\0\0", 8));
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), storage) << "the storage is kept for reuse";
    EXPECT_TRUE(all_zero(storage, capacity));
}

TEST(CryptoSecret, FixedSecretWipesOnDestruction) {
    alignas(FixedSecret<32>) std::uint8_t storage[sizeof(FixedSecret<32>)];
    auto* secret = new (storage) FixedSecret<32>;
    secret->bytes.fill(0xA5);
    secret->~FixedSecret<32>();
    // The storage is read after the object's end: tell the compiler that it
    // may have been written since, so that it neither takes the bytes as
    // undefined nor warns about them.
    asm volatile("" : : "r"(storage) : "memory");
    EXPECT_TRUE(all_zero(storage, sizeof storage));
}

}  // namespace
}  // namespace vesk_client_core::crypto
