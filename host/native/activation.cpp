#include "host/native/activation.hpp"

#include "core/notifications/notification_activation.hpp"
#include "host/desktop/desktop.hpp"
#include "host/native/events.hpp"

namespace client_lib::native::activation {

void register_listener(const vesk_shell::AppHandle& app) {
    namespace activation = vesk_client_core::notification_activation;
    // The queue only fails for a listener that throws; this one never does.
    (void)activation::activations().listen([app] {
        // One closure for both steps keeps their order on the main loop:
        // the window is shown before the page hears of the click. A loop
        // that has ended takes nothing.
        (void)app.run_on_main_thread([app] {
            desktop::open_window(app);
            app.emit(events::notification_activation, nullptr);
        });
    });
}

}  // namespace client_lib::native::activation
