#include "platform/lifecycle.hpp"

#include "platform/badge.hpp"
#include "platform/session.hpp"

namespace vesk_platform {

void shut_down() {
    Badge::stop();
    Session::close();
}

}  // namespace vesk_platform
