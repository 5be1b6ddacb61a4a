#pragma once

// Reading the JSON text of a command's answer in a test.

#include <gtest/gtest.h>

#include <string>

#include "core/value/json.hpp"

namespace client_lib::testing {

// The parsed text; null, with a test failure, when it does not parse.
inline vesk_client_core::json::Value parsed(const std::string& text) {
    auto value = vesk_client_core::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(value).value() : vesk_client_core::json::Value();
}

}  // namespace client_lib::testing
