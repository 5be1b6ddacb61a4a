#pragma once

// The self-test's application description: the product's window, policy and
// access rules, with the test page as its assets.

#include "shell/core/description.hpp"

namespace vesk_shell::selftest {

Description test_description();

}  // namespace vesk_shell::selftest
