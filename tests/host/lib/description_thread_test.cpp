/*
 * Checks that the description is built on a thread with a stack of at least 8 MiB and handed back
 * to the caller, and that an exception in the builder ends the process.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "host/lib/run.hpp"

namespace client_lib {
namespace {

TEST(DescriptionThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    const vesk_shell::Description built = run::on_description_thread([&] {
        // Read inside the builder, since pthread_self must name the thread that runs it.
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        vesk_shell::Description d;
        d.identity.product_name = "built";
        return d;
    });
    EXPECT_EQ(built.identity.product_name, "built");
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(DescriptionThreadDeathTest, AFailureEndsTheProcessWithStatus101) {
    // This style starts the test program afresh for the child instead of only forking, which suits
    // code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run::on_description_thread([]() -> vesk_shell::Description {
                    throw std::runtime_error("version did not parse");
                }),
                ::testing::ExitedWithCode(101),
                "^the application description failed during its creation\n$");
}

}  // namespace
}  // namespace client_lib
