#include "core/store/keeper.hpp"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk_client_core::store {

// The idle connections of one kept path. Every member is touched under the
// registry's mutex.
struct detail::Shelf {
    explicit Shelf(pid_t owner) noexcept : pid(owner) {}
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // Closes what is idle, unless the process is a child forked after the
    // connections were opened: it leaves them alone, as they are its parent's.
    ~Shelf() {
        if (pid == ::getpid()) {
            for (sqlite3* db : idle) {
                sqlite3_close_v2(db);
            }
        }
    }

    const pid_t pid;
    std::vector<sqlite3*> idle;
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

// Closes the connections, outside the registry's mutex.
void close_all(std::vector<sqlite3*> connections) {
    for (sqlite3* db : connections) {
        sqlite3_close_v2(db);
    }
}

std::vector<sqlite3*> release_shelf(detail::Shelf& shelf) {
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
                Connection connection(shelf->idle.back());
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

void detail::release_connection(Shelf& shelf, sqlite3* db) noexcept {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (shelf.pid != ::getpid()) {
            return;  // the parent's connection, in a forked child: left alone
        }
        // Only a connection that an operation left as it found it is kept.
        if (!shelf.released && shelf.idle.size() < idle_connections_per_path &&
            sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr) {
            shelf.idle.push_back(db);
            return;
        }
    }
    sqlite3_close_v2(db);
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
    std::vector<sqlite3*> idle;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& kept = shelves(r);
        if (auto it = kept.find(path); it != kept.end()) {
            idle = release_shelf(*it->second);
            kept.erase(it);
        }
    }
    close_all(std::move(idle));
}

void release_keepers() {
    std::vector<sqlite3*> idle;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& kept = shelves(r);
        for (auto& [path, shelf] : kept) {
            std::vector<sqlite3*> more = release_shelf(*shelf);
            idle.insert(idle.end(), more.begin(), more.end());
        }
        kept.clear();
    }
    close_all(std::move(idle));
}

bool has_keeper(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& kept = shelves(r);
    const auto it = kept.find(path);
    return it != kept.end() && !it->second->idle.empty();
}

}  // namespace vesk_client_core::store
