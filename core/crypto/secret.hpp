#pragma once

// Storage for secret material (key texts, seeds, derived and shared keys).
// Every byte of the storage, its whole capacity, is overwritten with zeros
// before the storage is released or reused; copies are deep and wipe the same
// way, so no copy of the secret outlives its holder unwiped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk_client_core::crypto {

// Overwrites the bytes with zeros in a way the compiler does not drop.
void wipe(void* data, std::size_t size) noexcept;

// A growable byte buffer on the heap, usable as bytes or as text.
class SecretBuffer {
  public:
    SecretBuffer() noexcept = default;
    // size zero bytes.
    explicit SecretBuffer(std::size_t size);
    explicit SecretBuffer(std::string_view text);
    explicit SecretBuffer(std::span<const std::uint8_t> bytes);
    SecretBuffer(const SecretBuffer& other);
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(const SecretBuffer& other);
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    ~SecretBuffer();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

    // Grows the storage to at least `capacity` bytes; the old storage is wiped.
    void reserve(std::size_t capacity);
    // New bytes are zero; bytes cut off are wiped.
    void resize(std::size_t size);
    void append(std::string_view text);
    void append(std::span<const std::uint8_t> bytes);
    void push_back(char c);
    // Wipes the content and keeps the storage.
    void clear() noexcept;

    friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept {
        return a.view() == b.view();
    }

  private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A fixed number of secret bytes held in place (on the stack or inside another
// object), wiped on destruction. Copies wipe themselves too.
template <std::size_t N>
struct FixedSecret {
    std::array<std::uint8_t, N> bytes{};

    FixedSecret() noexcept = default;
    FixedSecret(const FixedSecret&) noexcept = default;
    FixedSecret& operator=(const FixedSecret&) noexcept = default;
    ~FixedSecret() { wipe(bytes.data(), bytes.size()); }

    std::uint8_t* data() noexcept { return bytes.data(); }
    const std::uint8_t* data() const noexcept { return bytes.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return bytes; }
    std::span<const std::uint8_t, N> span() const noexcept { return bytes; }
};

}  // namespace vesk_client_core::crypto
