/*
 * Checks what prepare_data_directory leaves on disk and what check_data_directory says about a
 * path, using real files in a fresh temporary directory per test. The modes are read back through
 * mode_of, so the assertions see what the file system holds rather than what was asked for. The
 * umask is changed where a default mode could hide a missing one. Failures come back as values in
 * the result, and the tests compare those.
 */
#include "host/native/data_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::native {
namespace {

using vesk_client_core::Error;
using vesk_client_core::store::Database;
using vesk_client_core::store::testing::TempDir;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so a
    // directory with mode 01700 would not pass for 0700. If stat fails, st is still zeroed and the
    // result is 0.
    return st.st_mode & 07777;
}

TEST(DataDirectory, DirectoriesAreCreatedPrivateAndFilesReadableOnlyByTheUser) {
    TempDir dir;
    // A permissive umask must not widen anything.
    const mode_t previous = ::umask(0);
    // Both share and the directory below it are missing, so the mode of a created parent is tested
    // as well.
    const std::string data = dir.file("share/org.vesk.messenger");
    auto database = prepare_data_directory(data);
    ::umask(previous);
    // Checked after the umask is restored, since a failed ASSERT leaves the test at once.
    ASSERT_TRUE(database);
    EXPECT_EQ(*database, data + "/vesk-client.db");
    EXPECT_EQ(mode_of(dir.file("share")), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* suffix : {"", ".pull.lock", ".notifications.lock", ".repository.lock"}) {
        EXPECT_EQ(mode_of(*database + suffix), 0600u) << suffix;
    }

    // The store opened on the prepared file keeps the mode, and SQLite gives
    // its log and shared-memory files the same one.
    const mode_t before = ::umask(0);
    auto opened = Database::open(*database);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->session());
    ::umask(before);
    // The store is still open here. SQLite normally removes these two files when the last
    // connection closes, so they have to be looked at before that.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(*database + suffix), 0600u) << suffix;
    }
}

TEST(DataDirectory, AnExistingDirectoryIsNarrowedAndItsParentsAndFilesKept) {
    TempDir dir;
    // The web view made the application's directory first, with the umask's mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("app").c_str(), 0755), 0);
    // The umask cuts the mode given to mkdir, so chmod sets exactly 0755 and the later change to
    // 0700 is visible.
    ASSERT_EQ(::chmod(dir.file("app").c_str(), 0755), 0);
    { std::ofstream(dir.file("app/vesk-client.db")) << ""; }
    ASSERT_EQ(::chmod(dir.file("app/vesk-client.db").c_str(), 0644), 0);
    auto database = prepare_data_directory(dir.file("app"));
    ASSERT_TRUE(database);
    EXPECT_EQ(mode_of(dir.file("app")), 0700u);
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    // The database existed with 0644 and keeps it; the lock file is new and gets 0600.
    EXPECT_EQ(mode_of(*database), 0644u);
    EXPECT_EQ(mode_of(*database + ".pull.lock"), 0600u);
}

TEST(DataDirectory, AFileInTheWayIsStorageFailure) {
    TempDir dir;
    { std::ofstream(dir.file("blocker")) << "x"; }
    auto under_file = prepare_data_directory(dir.file("blocker/data"));
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), Error::StorageFailed);
    auto is_file = prepare_data_directory(dir.file("blocker"));
    ASSERT_FALSE(is_file);
    EXPECT_EQ(is_file.error(), Error::StorageFailed);
    // Here the test requires a failure but leaves open which error it is.
    auto empty = prepare_data_directory("");
    ASSERT_FALSE(empty);
}

TEST(DataDirectory, TheCheckAtStartUpNamesAPathThatIsNotADirectory) {
    TempDir dir;
    { std::ofstream(dir.file("blocker")) << "x"; }
    ASSERT_EQ(::mkdir(dir.file("app").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("app").c_str(), dir.file("link").c_str()), 0);
    struct Case {
        std::string path;
        std::string error;  // empty: usable
    };
    const std::vector<Case> cases{
        {dir.file("app"), ""},
        {dir.file("link"), ""},
        // Missing, with or without missing parents: made when first needed.
        {dir.file("app/new"), ""},
        {dir.file("missing/new"), ""},
        {dir.file("blocker"),
         "the application data directory " + dir.file("blocker") + " is not a directory"},
        {dir.file("blocker/org.vesk.messenger"),
         "the application data directory " + dir.file("blocker/org.vesk.messenger") +
             " cannot be made: " + dir.file("blocker") + " is not a directory"},
    };
    for (const Case& c : cases) {
        auto checked = check_data_directory(c.path);
        // A usable path is turned into an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.path;
    }
}

}  // namespace
}  // namespace client_lib::native
