// A call of a command whose arguments are secret leaves no copy of them in
// the memory it frees: every block freed while the call runs is searched for
// the secret before it goes back to the allocator.
// The replacements below pair operator new with malloc and delete with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app_fixture.hpp"
#include "shell/core/app.hpp"

namespace {

constexpr char secret[] = "abandon-ability-able-about-above-absent-absorb-abstract";

std::atomic<bool> watching{false};
std::atomic<int> freed_with_secret{0};

void look(void* block) noexcept {
    if (block == nullptr || !watching.load(std::memory_order_relaxed)) {
        return;
    }
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, secret, sizeof secret - 1) != nullptr) {
        freed_with_secret.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    look(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace vesk_shell {
namespace {

using testing::RunningApp;

// Reads the secret in place, as a handler may, and answers without it.
awaitable<Reply> reads_seed(const Request& request) {
    const json::Value* command = request.args.object().find("command");
    const json::Value* seed =
        command != nullptr && command->is_object() ? command->as_object().find("seed") : nullptr;
    const bool seen = seed != nullptr && seed->is_string() && seed->as_string() == secret;
    co_return Reply(json::Value(seen));
}

int freed_copies_of_one_call(bool secret_arguments) {
    CommandTable table;
    table.add("native_repository", reads_seed);
    if (secret_arguments) {
        table.secret_arguments("native_repository");
    }
    Builder builder;
    builder.commands(std::move(table));
    RunningApp running(std::move(builder));
    const std::string args = std::string(R"({"command":{"operation":"createIdentity",)") +
                             R"("origins":["wss://relay.example"],"seed":")" + secret +
                             R"("},"expectedGeneration":null})";
    freed_with_secret = 0;
    watching = true;
    const Answer answer = running.call("native_repository", args);
    watching = false;
    EXPECT_TRUE(answer.ok && answer.text == "true") << answer.text;
    return freed_with_secret.load();
}

TEST(SecretArguments, ACallLeavesNoCopyOfItsSecretInFreedMemory) {
    // The search sees the copies of a command that does not wipe...
    EXPECT_GT(freed_copies_of_one_call(false), 0);
    // ...and a command with secret arguments leaves none.
    EXPECT_EQ(freed_copies_of_one_call(true), 0);
}

}  // namespace
}  // namespace vesk_shell
