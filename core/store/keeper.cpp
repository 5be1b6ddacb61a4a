#include "core/store/keeper.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/store/connection.hpp"

namespace vesk_client_core::store {

namespace {

// Keeper connections are touched only under the mutex: when they are made and
// when they are closed. Statements never run on them afterwards.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Connection> keepers;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

Result<void> keep_open(const std::string& path) {
    VESK_TRY_ASSIGN(Connection keeper, Connection::open(path));
    {
        // An idle connection that never ran a statement holds nothing of the
        // log: one read maps the shared index and keeps the file open.
        VESK_TRY_ASSIGN(Statement read,
                        Statement::prepare(keeper, "SELECT value FROM meta WHERE key='revision'"));
        VESK_TRY(read.step());
    }
    std::optional<Connection> previous;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto [it, inserted] = r.keepers.try_emplace(path, std::move(keeper));
        if (!inserted) {
            previous.emplace(std::move(it->second));
            it->second = std::move(keeper);
        }
    }
    return ok();  // `previous` closes here, outside the lock
}

void release_keeper(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.keepers.erase(path);
}

void release_keepers() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.keepers.clear();
}

bool has_keeper(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.keepers.contains(path);
}

}  // namespace vesk_client_core::store
