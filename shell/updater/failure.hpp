#pragma once

// The updater's failures: one English text each, which the page shows after
// a French prefix.

#include <string>

#include "core/value/result.hpp"

namespace vesk_shell::updater {

struct Failure {
    std::string text;
};

template <class T>
using Outcome = vesk_client_core::Result<T, Failure>;

}  // namespace vesk_shell::updater
