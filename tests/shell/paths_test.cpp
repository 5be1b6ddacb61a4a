/*
 * Checks how app_data_dir picks its base directory from the environment. Nested ScopedEnv objects
 * set the variables and put them back in reverse order, so each block starts from the same HOME.
 */
#include "shell/core/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>

namespace vesk_shell {
namespace {

// Sets or clears an environment variable for one test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, because the setenv or unsetenv below may invalidate the pointer from
            // getenv.
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    // Not copied: the name must outlive the object, as the literals here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppDataDir, FollowsXdgDataHomeElseHome) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/place");
        EXPECT_EQ(*app_data_dir(), "/data/place/org.vesk.messenger");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(*app_data_dir(), "/home/someone/.local/share/org.vesk.messenger");
        // Computable off the main thread.
        auto off = std::async(std::launch::async, [] { return *app_data_dir(); });
        EXPECT_EQ(off.get(), "/home/someone/.local/share/org.vesk.messenger");
    }
    // An empty or relative XDG_DATA_HOME counts as unset, so the path under HOME is expected.
    for (const char* ignored : {"", "relative/dir"}) {
        ScopedEnv data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(*app_data_dir(), "/home/someone/.local/share/org.vesk.messenger") << ignored;
    }
}

}  // namespace
}  // namespace vesk_shell
