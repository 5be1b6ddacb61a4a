#pragma once

// Private session buses and small D-Bus helpers for the platform layer's tests.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk_platform_test {

// A dbus-daemon of its own for one test, announced in DBUS_SESSION_BUS_ADDRESS
// while it runs. Every connection to it must be gone before it stops.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    GTestDBus* bus_;
    std::string address_;
};

// A socket where a session bus would be, that takes connections and never
// answers them: a client connecting to it waits until the socket goes.
class SilentBus {
  public:
    explicit SilentBus(const std::string& path);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address() const { return "unix:path=" + path_; }
    // Waits until a client has connected.
    bool wait_for_client(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Hangs up on every client: their connecting fails.
    void drop_clients();

  private:
    std::string path_;
    int listener_ = -1;
    std::vector<int> clients_;
};

// A connection of the caller's own to the bus at the address; null on failure.
GDBusConnection* connect_to(const std::string& address);

// The names on the bus, unique names included: a new connection shows up here.
std::vector<std::string> bus_names(GDBusConnection* connection);
bool name_has_owner(GDBusConnection* connection, const std::string& name);

// Polls the condition until it holds or the timeout passes, iterating the
// process's main context meanwhile.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The arguments of one Notify call.
struct RecordedNotify {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // String hints as their text, others as GVariant's typed text.
    std::map<std::string, std::string> hints;
    std::int32_t timeout = 0;
};

// Reads Notify's arguments from a tuple (susssasa{sv}i).
RecordedNotify read_notify(GVariant* arguments);

}  // namespace vesk_platform_test
