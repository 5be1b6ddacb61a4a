/*
 * Runs the repository command on the calling thread with whichever follow-ups the test passes in,
 * and detects from the kernel's lock table when a lock request of this process is stuck. The
 * recorder notes each step under a mutex; the loop and notification steps end there, while the two
 * announcements go on to the host's real follow-ups. A test makes a call, then reads the steps
 * back or clears them before the next one.
 */
#include "tests/host/support/repository_calls.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/relay_fixture.hpp"

namespace client_lib::testing {

void RecordingFollowUps::log(std::string step) const {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
}

void RecordingFollowUps::restart(native::NativeBridge&) const {
    log("restart");
}

void RecordingFollowUps::refresh(native::NativeBridge&, bool wake) const {
    log(wake ? "refresh wake" : "refresh");
}

void RecordingFollowUps::schedule_notifications(const native::SharedBridge&) const {
    log("schedule");
}

void RecordingFollowUps::announce_data(const vesk_shell::AppHandle& app,
                                       const native::SharedBridge& bridge,
                                       vesk_client_core::store::Session session) const {
    // Logged before forwarding, so whoever reacts to the announcement already finds the step in
    // the list.
    log("data");
    native::commands::host_follow_ups().announce_data(app, bridge, std::move(session));
}

void RecordingFollowUps::announce_status(const vesk_shell::AppHandle& app) const {
    log("status");
    native::commands::host_follow_ups().announce_status(app);
}

std::vector<std::string> RecordingFollowUps::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

void RecordingFollowUps::clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
}

std::string call_repository(HostApp& host, const std::string& args,
                            const native::commands::FollowUps& follow_ups) {
    // Arguments that don't parse return here, before the handler runs, so no step is recorded.
    auto parsed = vesk_shell::Arguments::parse("native_repository", args);
    if (!parsed) {
        return "error: " + parsed.error().text;
    }
    const vesk_shell::Request request{std::move(parsed).value(),
                                      vesk_shell::Caller{"main", "vesk://app/index.html"},
                                      host.handle()};
    native::commands::RepositoryReply reply =
        host.handle().runtime().block_on(native::commands::repository_command(request, follow_ups));
    if (!reply) {
        return "error: " + reply.error().text;
    }
    auto text = reply->json_text();
    return text ? *text : "error: " + vesk_shell::failure(text.error()).text;
}

bool wait_for_blocked_lock(const std::string& file, std::chrono::milliseconds bound) {
    struct stat status {};
    // The file must already exist: a failed stat returns false at once, without waiting out the
    // bound.
    if (::stat(file.c_str(), &status) != 0) {
        return false;
    }
    // /proc/locks names a file by device and inode; a blocked request is
    // marked with "->" before its kind.
    std::ostringstream identity;
    // Builds the key as major:minor in hex, padded to two digits, then the inode in decimal:
    // device 8:1 with inode 1234 gives "08:01:1234". The width lasts for one output only and is
    // set again for the minor number; the fill and the base persist, hence the switch back to
    // decimal.
    identity << std::hex;
    identity.width(2);
    identity.fill('0');
    identity << major(status.st_dev) << ':';
    identity.width(2);
    identity << minor(status.st_dev) << ':' << std::dec << status.st_ino;
    const std::string device_inode = identity.str();
    const std::string pid = std::to_string(::getpid());
    return vesk_client_core::test_support::eventually(
        [&] {
            // Opened anew on each check, to read the table as it is now.
            std::ifstream locks("/proc/locks");
            std::string line;
            while (std::getline(locks, line)) {
                std::istringstream words(line);
                std::string index, arrow, kind, advisory, mode, owner, where;
                words >> index >> arrow;
                // In a granted lock's line the second word is the kind itself, so the fields after
                // it would be shifted by one.
                if (arrow != "->") {
                    continue;
                }
                words >> kind >> advisory >> mode >> owner >> where;
                if (kind == "FLOCK" && owner == pid && where == device_inode) {
                    return true;
                }
            }
            return false;
        },
        bound);
}

}  // namespace client_lib::testing
