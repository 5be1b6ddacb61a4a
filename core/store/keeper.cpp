#include "core/store/keeper.hpp"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk_client_core::store {

namespace {

// Connections of a parent process found in a forked child: never used, never
// closed (a close could end the parent's shared index of the log), held until
// the child ends.
void abandon(std::vector<std::shared_ptr<detail::Handle>> handles) noexcept {
    static auto* const abandoned = new std::vector<std::shared_ptr<detail::Handle>>();
    for (std::shared_ptr<detail::Handle>& handle : handles) {
        abandoned->push_back(std::move(handle));
    }
}

}  // namespace

// The idle connections of one kept path. Every member is touched under the
// registry's mutex.
struct detail::Shelf {
    explicit Shelf(pid_t owner) noexcept : pid(owner) {}
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // Closes what is idle, unless the process is a child forked after the
    // connections were opened: it leaves them alone, as they are its parent's.
    ~Shelf() {
        if (pid != ::getpid()) {
            abandon(std::move(idle));
        }
    }

    const pid_t pid;
    std::vector<std::shared_ptr<Handle>> idle;
    // Set once the path is no longer kept: connections coming back are closed.
    bool released = false;
};

namespace {

struct Registry {
    std::mutex mutex;
    // The process that kept the paths: a child forked from it starts empty.
    pid_t pid = ::getpid();
    std::map<std::string, std::shared_ptr<detail::Shelf>> shelves;
};

Registry& registry() {
    static Registry instance;
    // A fork while another thread holds the mutex would leave it locked in the
    // child: the forking thread holds it across the fork instead.
    static const bool fork_safe = [] {
        return ::pthread_atfork([] { instance.mutex.lock(); }, [] { instance.mutex.unlock(); },
                                [] { instance.mutex.unlock(); }) == 0;
    }();
    (void)fork_safe;
    return instance;
}

// The shelves of this process, under the held mutex. In a child forked since
// they were filled, they are dropped (the connections on them are the
// parent's, left open and unused).
std::map<std::string, std::shared_ptr<detail::Shelf>>& shelves(Registry& r) {
    if (r.pid != ::getpid()) {
        r.shelves.clear();
        r.pid = ::getpid();
    }
    return r.shelves;
}

using Idle = std::vector<std::shared_ptr<detail::Handle>>;

// Marks the shelf released and hands its idle connections out, to be closed
// outside the registry's mutex.
Idle release_shelf(detail::Shelf& shelf) {
    shelf.released = true;
    return std::exchange(shelf.idle, {});
}

}  // namespace

Result<Connection> detail::take_connection(const std::string& path) {
    std::shared_ptr<Shelf> shelf;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& kept = shelves(r);
        if (auto it = kept.find(path); it != kept.end()) {
            shelf = it->second;
            if (!shelf->idle.empty()) {
                Connection connection(std::move(shelf->idle.back()));
                shelf->idle.pop_back();
                connection.shelf_ = std::move(shelf);
                return connection;
            }
        }
    }
    VESK_TRY_ASSIGN(Connection connection, Connection::open(path));
    connection.shelf_ = std::move(shelf);
    return connection;
}

void detail::keep_connection(const std::string& path, Connection& connection) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::shared_ptr<Shelf>& shelf = shelves(r)[path];
    if (!shelf) {
        shelf = std::make_shared<Shelf>(::getpid());
    }
    connection.shelf_ = shelf;
}

void detail::release_connection(Shelf& shelf, std::shared_ptr<Handle> handle) noexcept {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (shelf.pid != ::getpid()) {
        // The parent's connection, in a forked child: left alone.
        abandon(Idle{std::move(handle)});
        return;
    }
    // Only a connection that an operation left as it found it is kept: no
    // transaction open and no statement in use (each holds the handle).
    if (!shelf.released && shelf.idle.size() < idle_connections_per_path &&
        handle.use_count() == 1 && sqlite3_get_autocommit(database_of(*handle)) != 0) {
        shelf.idle.push_back(std::move(handle));
        return;
    }
    lock.unlock();
    handle.reset();  // closed here, unless a statement still holds it
}

Result<void> keep_open(const std::string& path) {
    VESK_TRY_ASSIGN(Connection connection, detail::take_connection(path));
    {
        // A connection that never ran a statement holds nothing of the log:
        // one read maps the shared index and keeps the file open.
        VESK_TRY_ASSIGN(
            Statement read,
            Statement::prepare(connection, "SELECT value FROM meta WHERE key='revision'"));
        VESK_TRY(read.step());
    }
    detail::keep_connection(path, connection);
    return ok();
}

void release_keeper(const std::string& path) {
    Idle idle;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& kept = shelves(r);
        if (auto it = kept.find(path); it != kept.end()) {
            idle = release_shelf(*it->second);
            kept.erase(it);
        }
    }
}

void release_keepers() {
    Idle idle;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& kept = shelves(r);
        for (auto& [path, shelf] : kept) {
            for (std::shared_ptr<detail::Handle>& handle : release_shelf(*shelf)) {
                idle.push_back(std::move(handle));
            }
        }
        kept.clear();
    }
}

bool has_keeper(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& kept = shelves(r);
    const auto it = kept.find(path);
    return it != kept.end() && !it->second->idle.empty();
}

}  // namespace vesk_client_core::store
