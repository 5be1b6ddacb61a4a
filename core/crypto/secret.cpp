/*
 * Implements an owning heap buffer that zeroes its bytes before giving them up. Growth never
 * reallocates in place: a new zeroed block is filled, the old one goes through release, and only
 * then are the members switched over. Constructors and copies are built on append and resize, so
 * the allocation rules live in few places. An empty buffer may have a null pointer, which wipe
 * accepts.
 */
#include "core/crypto/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace vesk_client_core::crypto {

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        sodium_memzero(data, size);
    }
}

SecretBuffer::SecretBuffer(std::size_t size) {
    resize(size);
}

SecretBuffer::SecretBuffer(std::string_view text) {
    append(text);
}

SecretBuffer::SecretBuffer(std::span<const std::uint8_t> bytes) {
    append(bytes);
}

SecretBuffer::SecretBuffer(const SecretBuffer& other) {
    append(other.bytes());
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    // The source must forget the storage, or both destructors would delete it. It is left as a
    // valid empty buffer.
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(const SecretBuffer& other) {
    if (this != &other) {
        // Wiping first lets append reuse the present storage when the new content fits; the
        // self-assignment test keeps this from erasing the source.
        clear();
        append(other.bytes());
    }
    return *this;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    release();
}

void SecretBuffer::release() noexcept {
    // The whole capacity is wiped, not just size_, and this must come before delete[], after which
    // the memory may not be touched.
    wipe(data_, capacity_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecretBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    auto* grown = new std::uint8_t[capacity]();
    if (size_ > 0) {
        std::memcpy(grown, data_, size_);
    }
    // release sets size_ to 0, so the value is saved across the call.
    const std::size_t size = size_;
    release();
    data_ = grown;
    size_ = size;
    capacity_ = capacity;
}

void SecretBuffer::resize(std::size_t size) {
    if (size > capacity_) {
        // Grows to exactly the size asked for, unlike append, which leaves room for more.
        reserve(size);
    }
    if (size < size_) {
        wipe(data_ + size, size_ - size);
    } else if (size > size_) {
        std::memset(data_ + size_, 0, size - size_);
    }
    size_ = size;
}

void SecretBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    if (size_ + bytes.size() <= capacity_) {
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return;
    }
    // The bytes may lie inside the old storage: copy them before it is released.
    const std::size_t size = size_ + bytes.size();
    // Doubling keeps repeated small appends cheap: with capacity 10 full, adding 3 bytes gives
    // max(13, 20) = 20. The sum wins when the addition is larger than that, or when the capacity
    // is 0.
    const std::size_t capacity = std::max(size, capacity_ * 2);
    auto* grown = new std::uint8_t[capacity]();
    if (size_ > 0) {
        std::memcpy(grown, data_, size_);
    }
    std::memcpy(grown + size_, bytes.data(), bytes.size());
    release();
    data_ = grown;
    size_ = size;
    capacity_ = capacity;
}

void SecretBuffer::append(std::string_view text) {
    append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretBuffer::push_back(char c) {
    append(std::string_view(&c, 1));
}

void SecretBuffer::clear() noexcept {
    // Wiping size_ bytes is enough here, because new storage starts zeroed and resize wipes
    // whatever it cuts off.
    wipe(data_, size_);
    size_ = 0;
}

}  // namespace vesk_client_core::crypto
