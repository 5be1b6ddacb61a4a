// Gives tests a second way into the Secret Service, apart from the vault under test, and runs
// child processes whose output they can inspect. stored_items and plant_item each open the
// service, work on D-Bus object paths and release what they took; collection_path turns an alias
// into the path that plant_item creates under. run_probe builds a command line for run_process,
// and probe_lines filters the output that comes back. Errors become non-fatal test failures, so
// callers still get an empty or partial result. The macro must precede the libsecret header, which
// otherwise withholds the path-based functions.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "tests/support/keyring.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vesk_client_core::vault::testing {

namespace {

constexpr char service[] = "org.korrin.vesk";

// The caller owns the returned reference and must unref it. ADD_FAILURE does not leave the
// function, so each caller has to check for null itself.
SecretService* service_or_fail() {
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (s == nullptr) {
        ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "?");
    }
    g_clear_error(&error);
    return s;
}

// Takes ownership of a GLib string: copies it, then frees it. Null becomes an empty string, which
// collection_path relies on to detect a missing alias.
std::string take(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The table borrows the map's characters and has no destroy functions, so the map must outlive the
// table and stay unchanged. The caller unrefs the table.
GHashTable* attribute_table(const std::map<std::string, std::string>& attributes) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table, const_cast<char*>(name.c_str()),
                            const_cast<char*>(value.c_str()));
    }
    return table;
}

}  // namespace

// A fatal failure in SetUp makes GoogleTest skip the test body, so no test code touches a keyring
// outside the session. An empty VESK_KEYRING_SESSION counts as unset.
void PrivateKeyringTest::SetUp() {
    const char* session = std::getenv("VESK_KEYRING_SESSION");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session == nullptr || *session == '\0' || bus == nullptr) {
        FAIL() << "this test needs the private keyring session of tests/support/keyring-session; "
                  "run the tests through it (scripts/test does)";
    }
}

std::vector<StoredItem> stored_items(std::string_view account) {
    std::vector<StoredItem> items;
    SecretService* s = service_or_fail();
    if (s == nullptr) {
        return items;
    }
    // Kept in a named local because the attribute table points into its strings until the end of
    // the function.
    const std::map<std::string, std::string> query{{"service", service},
                                                   {"account", std::string(account)}};
    GHashTable* attributes = attribute_table(query);
    // Both lists start as null so that the loop and g_strfreev below also work when the search
    // fails and sets neither.
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(s, nullptr, attributes, nullptr, &unlocked,
                                                   &locked, &error)) {
        ADD_FAILURE() << "search failed: " << (error ? error->message : "?");
    }
    g_clear_error(&error);
    // Locked items are reported as a failure and left out of the result; only the unlocked list is
    // read.
    if (locked != nullptr && locked[0] != nullptr) {
        ADD_FAILURE() << "a locked item in the test keyring";
    }
    for (gchar** path = unlocked; path != nullptr && *path != nullptr; ++path) {
        StoredItem item;
        const std::string p(*path);
        // An item's path is its collection's path plus one more segment: "/a/collection/login/7"
        // gives "/a/collection/login", the form collection_path returns, so tests can compare the
        // two.
        item.collection = p.substr(0, p.rfind('/'));
        SecretItem* handle =
            secret_item_new_for_dbus_path_sync(s, *path, SECRET_ITEM_NONE, nullptr, &error);
        if (handle == nullptr) {
            ADD_FAILURE() << "item " << p << ": " << (error ? error->message : "?");
            // GLib calls need a null error on entry, so it is cleared before the next item reuses
            // it.
            g_clear_error(&error);
            continue;
        }
        item.label = take(secret_item_get_label(handle));
        // This returns a reference of our own; the names and values are copied into the item
        // before it is released.
        GHashTable* found = secret_item_get_attributes(handle);
        GHashTableIter it;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&it, found);
        while (g_hash_table_iter_next(&it, &name, &value)) {
            item.attributes.emplace(static_cast<const char*>(name),
                                    static_cast<const char*>(value));
        }
        g_hash_table_unref(found);
        g_object_unref(handle);
        // The handle was loaded without its secret (SECRET_ITEM_NONE), so the secret is fetched
        // separately by path.
        SecretValue* secret =
            secret_service_get_secret_for_dbus_path_sync(s, *path, nullptr, &error);
        if (secret != nullptr) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Copied by length, so a secret with a zero byte in it arrives whole.
            item.secret.assign(bytes, length);
            secret_value_unref(secret);
        }
        g_clear_error(&error);
        items.push_back(std::move(item));
    }
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_hash_table_unref(attributes);
    g_object_unref(s);
    return items;
}

std::string collection_path(const char* alias) {
    SecretService* s = service_or_fail();
    if (s == nullptr) {
        return {};
    }
    GError* error = nullptr;
    // An alias that names no collection gives null without an error, so the test is on the empty
    // path, not on the error.
    std::string path = take(secret_service_read_alias_dbus_path_sync(s, alias, nullptr, &error));
    if (path.empty()) {
        ADD_FAILURE() << "no collection for the alias " << alias;
    }
    g_clear_error(&error);
    g_object_unref(s);
    return path;
}

void plant_item(const char* alias, const std::map<std::string, std::string>& attributes,
                std::string_view secret) {
    const std::string collection = collection_path(alias);
    SecretService* s = service_or_fail();
    if (s == nullptr || collection.empty()) {
        return;
    }
    GVariantBuilder builder;
    // a{ss}, a dictionary from string to string, is the D-Bus type of an item's attributes.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes) {
        g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    }
    // The keys are string literals and need no freeing; the values are variants that the table
    // unrefs when it is destroyed.
    GHashTable* properties = g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    // A new variant has a floating reference; sinking it gives the table a full one, which its
    // destroy function later drops.
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string("planted by a test")));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&builder)));
    // The explicit size means the view needs no terminating zero.
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    // SECRET_ITEM_CREATE_NONE adds a new item even if one with the same attributes exists; the
    // REPLACE flag would overwrite that one and defeat tests that need duplicates.
    gchar* item = secret_service_create_item_dbus_path_sync(
        s, collection.c_str(), properties, value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    if (item == nullptr) {
        ADD_FAILURE() << "cannot plant an item: " << (error ? error->message : "?");
    }
    g_free(item);
    g_clear_error(&error);
    secret_value_unref(value);
    g_hash_table_unref(properties);
    g_object_unref(s);
}

// Runs argv[0] as a path, without a PATH search, and blocks until the child closes its output and
// exits. argv must not be empty.
Run run_process(const std::vector<std::string>& argv) {
    Run run;
    int pipe_fds[2];
    // Close-on-exec keeps both original ends out of the new program; the copies made by dup2 lack
    // the flag and stay open as its output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return run;
    }
    // Built before the fork, so that the child allocates nothing: in a threaded process another
    // thread may hold the heap lock at that moment.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only when execv fails; 127 is the shell's code for a command not found. _exit
        // skips the exit handlers and stdio buffers inherited from the test process.
        _exit(127);
    }
    // While the parent kept a write end open, read would never report the end of the output.
    close(pipe_fds[1]);
    if (child < 0) {
        close(pipe_fds[0]);
        ADD_FAILURE() << "fork: " << errno;
        return run;
    }
    // The output is drained before waitpid; a child that filled the pipe would otherwise block for
    // ever while the parent waited for it.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Everything after "--" is the command the session script gets: the probe's path, then the
// arguments in their order.
Run run_probe(std::string_view state, const std::string& root,
              const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VESK_SOURCE_DIR "/tests/support/keyring-session",
                                  "--state",
                                  std::string(state),
                                  "--root",
                                  root,
                                  "--",
                                  VESK_KEYRING_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

// Keeps lines that start with the prefix, in order: "probe: done" yields "done", while a line with
// the prefix further in is dropped.
std::vector<std::string> probe_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    constexpr std::string_view prefix = "probe: ";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

}  // namespace vesk_client_core::vault::testing
