/*
 * Keeps a JSON object in memory for the store file and serves the page's operations on it. A
 * handler reads its arguments, and with_store finds the shared KeyValueStore for the path and runs
 * the job on the blocking pool, where the file is read on first use. Changes stay in memory until
 * save writes the whole object. Two kinds of lock are used: one for the map of stores, and one in
 * each store for its entries and file.
 */
#include "shell/core/modules/store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "shell/system/replacement_file.hpp"

namespace vesk_shell::modules {

namespace json = vesk_client_core::json;
using vesk_client_core::Result;

namespace {

// Zeroes the text when it goes: the store file holds a legacy identity in
// plain text.
struct WipedText {
    std::string text;
    // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed.
    ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

Failure io_failure(std::string_view what, int error) {
    return Failure{std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

// The caller must hold mutex_. loaded_ is set only after a full parse or when the file is missing,
// so after any failure here entries_ is unchanged and the next operation tries the file again.
Result<void, Failure> KeyValueStore::load_locked() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            entries_ = json::Object();
            loaded_ = true;
            return {};
        }
        return io_failure("failed to read the store file", errno);
    }
    WipedText content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // close may change errno, so the read's error is kept first.
            const int error = errno;
            ::close(fd);
            sodium_memzero(buffer, sizeof buffer);
            return io_failure("failed to read the store file", error);
        }
        // Zero bytes mean the end of the file; a short read does not. A file of 10000 bytes takes
        // at least two reads with data, since the buffer holds 8192, and then one that returns 0.
        if (got == 0) {
            break;
        }
        content.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    sodium_memzero(buffer, sizeof buffer);
    auto parsed = json::parse(content.text);
    if (!parsed) {
        return Failure{"the store file is not valid JSON: " + parsed.error().message};
    }
    // Valid JSON such as [1] has no keys to look up, so it is refused before as_object is called.
    if (!parsed->is_object()) {
        return Failure{"the store file does not hold a JSON object"};
    }
    entries_ = std::move(parsed->as_object());
    loaded_ = true;
    return {};
}

// Once loaded_ is true the file is not read again, so later changes made to it by others go unseen
// and the next save replaces them.
Result<void, Failure> KeyValueStore::ensure_loaded_locked() {
    if (loaded_) {
        return {};
    }
    return load_locked();
}

Result<void, Failure> KeyValueStore::load() {
    std::lock_guard lock(mutex_);
    // Loading again keeps what memory holds, unsaved changes included.
    return ensure_loaded_locked();
}

// The Result carries a load failure, and the optional inside tells an absent key from a stored
// null. The value is copied out, so the caller can use it after the lock is released.
Result<std::optional<json::Value>, Failure> KeyValueStore::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    VESK_TRY(ensure_loaded_locked());
    const json::Value* value = entries_.find(key);
    if (value == nullptr) {
        return std::optional<json::Value>();
    }
    return std::optional<json::Value>(*value);
}

Result<void, Failure> KeyValueStore::set(std::string key, json::Value value) {
    std::lock_guard lock(mutex_);
    VESK_TRY(ensure_loaded_locked());
    entries_.set(std::move(key), std::move(value));
    return {};
}

// Returns whether the key was there. The loop returns right after the erase, because the erase may
// invalidate the iterator.
Result<bool, Failure> KeyValueStore::erase(std::string_view key) {
    std::lock_guard lock(mutex_);
    VESK_TRY(ensure_loaded_locked());
    auto& members = entries_.members();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->key == key) {
            members.erase(it);
            return true;
        }
    }
    return false;
}

// The lock is held until the file is written, so set and erase cannot change the entries midway
// and two saves of one store cannot overlap. Loading first matters: without it, a save before any
// other operation would replace an existing file with an empty object.
Result<void, Failure> KeyValueStore::save() {
    std::lock_guard lock(mutex_);
    VESK_TRY(ensure_loaded_locked());
    auto text = json::write(json::Value(entries_));
    if (!text) {
        return Failure{text.error().message};
    }
    WipedText content{std::move(*text)};

    const std::filesystem::path directory = file_.parent_path();
    std::error_code error;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(directory, error);
    if (error) {
        return Failure{"failed to create the store directory: " + error.message()};
    }
    if (auto saved = system::replace_file(file_, content.text, 0600); !saved) {
        return io_failure("failed to save the store", saved.error());
    }
    return {};
}

// The whole text must match, so "sub/vesk-secrets.json" is refused as well. The result is built
// from the constant, not from the page's text.
Result<std::filesystem::path, Failure> store_path(const std::filesystem::path& data_dir,
                                                  std::string_view path) {
    if (path != store_file_name) {
        return Failure{"not allowed: store path `" + std::string(path) + "`"};
    }
    return data_dir / std::string(store_file_name);
}

namespace {

// One store per file for the life of the application.
struct Stores {
    // Guards by_file only and is released before any file I/O, so a slow store does not hold up
    // finding another.
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<KeyValueStore>> by_file;

    Result<std::shared_ptr<KeyValueStore>, Failure> open(const AppHandle& app,
                                                         std::string_view path) {
        VESK_TRY_ASSIGN(const std::filesystem::path data_dir, app.app_data_dir());
        VESK_TRY_ASSIGN(std::filesystem::path file, store_path(data_dir, path));
        std::lock_guard lock(mutex);
        // A new file gets a null pointer here, filled just below. The map copies the key, so file
        // can still be moved into the store. Later calls for the same file get the same object,
        // and with it the same entries and lock.
        auto& store = by_file[file];
        if (!store) {
            store = std::make_shared<KeyValueStore>(std::move(file));
        }
        return store;
    }
};

using StoreJob = std::function<Reply(KeyValueStore&)>;

// Opens the page's store and runs the job on the blocking pool.
awaitable<Reply> with_store(std::shared_ptr<Stores> stores, const AppHandle& app, std::string path,
                            StoreJob job) {
    // This only finds or creates the object; the file is read inside the job. A refused path ends
    // here, before a job is queued.
    auto store = stores->open(app, path);
    if (!store) {
        co_return std::move(store).error();
    }
    // The job shares ownership of the store, so the store stays alive while the job runs.
    auto blocking = [store = std::move(store).value(), job = std::move(job)] {
        return job(*store);
    };
    std::optional<Reply> reply =
        co_await vesk_client_core::runtime::run_blocking(std::move(blocking));
    if (!reply) {
        co_return Failure{std::string(dropped_answer_text)};
    }
    co_return std::move(*reply);
}

Reply unit(Result<void, Failure> done) {
    if (!done) {
        return std::move(done).error();
    }
    return json::Value();
}

// "load" and "save": an operation on the whole store named by `path`.
Handler whole_store(std::shared_ptr<Stores> stores, Result<void, Failure> (KeyValueStore::*op)()) {
    // op points to the member function to run, so load and save share this handler and differ only
    // in that pointer.
    return [stores, op](const Request& request) -> awaitable<Reply> {
        auto path = request.args.get<std::string>("path");
        if (!path) {
            co_return std::move(path).error();
        }
        StoreJob job = [op](KeyValueStore& store) { return unit((store.*op)()); };
        Reply reply =
            co_await with_store(stores, request.app, std::move(path).value(), std::move(job));
        co_return reply;
    };
}

}  // namespace

Module store() {
    auto stores = std::make_shared<Stores>();
    Module module("store");
    module.command("load", whole_store(stores, &KeyValueStore::load));
    module.command("get", [stores](const Request& request) -> awaitable<Reply> {
        auto read = request.args.get<std::string, std::string>("path", "key");
        if (!read) {
            co_return std::move(read).error();
        }
        auto [path, key] = std::move(read).value();
        StoreJob job = [key = std::move(key)](KeyValueStore& store) -> Reply {
            auto value = store.get(key);
            if (!value) {
                return std::move(value).error();
            }
            // The page gets null both for an absent key and for a stored null.
            return value->value_or(json::Value());
        };
        Reply reply = co_await with_store(stores, request.app, std::move(path), std::move(job));
        co_return reply;
    });
    module.command("set", [stores](const Request& request) -> awaitable<Reply> {
        auto read = request.args.get<std::string, std::string, json::Value>("path", "key", "value");
        if (!read) {
            co_return std::move(read).error();
        }
        auto [path, key, value] = std::move(read).value();
        // The lambda is not mutable, so its captures are const and set receives copies of them.
        StoreJob job = [key = std::move(key), value = std::move(value)](KeyValueStore& store) {
            return unit(store.set(key, value));
        };
        Reply reply = co_await with_store(stores, request.app, std::move(path), std::move(job));
        co_return reply;
    });
    module.command("delete", [stores](const Request& request) -> awaitable<Reply> {
        auto read = request.args.get<std::string, std::string>("path", "key");
        if (!read) {
            co_return std::move(read).error();
        }
        auto [path, key] = std::move(read).value();
        StoreJob job = [key = std::move(key)](KeyValueStore& store) -> Reply {
            auto existed = store.erase(key);
            if (!existed) {
                return std::move(existed).error();
            }
            // True when a key was removed, false when there was none; the file changes only with
            // the next save.
            return json::Value(*existed);
        };
        Reply reply = co_await with_store(stores, request.app, std::move(path), std::move(job));
        co_return reply;
    });
    module.command("save", whole_store(stores, &KeyValueStore::save));
    return module;
}

}  // namespace vesk_shell::modules
