/*
 * Makes the application description by passing the test page's assets to client_lib::run::inner.
 */
#include "tests/shell/gtk/selftest/test_description.hpp"

#include "host/lib/run.hpp"
#include "tests/shell/gtk/selftest/test_assets.hpp"

namespace vesk_shell::selftest {

Description test_description() {
    return client_lib::run::inner(page_assets());
}

}  // namespace vesk_shell::selftest
