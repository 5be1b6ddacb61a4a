// Until the description and the embedded assets land: the window alone.
#include "host/lib/description.hpp"

namespace client_lib {

vesk_shell::Description describe_application() {
    vesk_shell::Description description;
    description.identity = {"Vesk Messenger", "0.3.0", "org.vesk.messenger", std::nullopt};
    vesk_shell::WindowConfig window;
    window.title = "Vesk Messenger";
    description.windows.push_back(window);
    return description;
}

}  // namespace client_lib
