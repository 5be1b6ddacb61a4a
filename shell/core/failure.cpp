/*
 * Turns a core error into a shell failure carrying its display text.
 */
#include "shell/core/failure.hpp"

#include <string>

namespace vesk_shell {

Failure failure(vesk_client_core::Error error) {
    return Failure{std::string(vesk_client_core::error::display(error))};
}

}  // namespace vesk_shell
