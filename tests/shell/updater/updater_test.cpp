/*
 * Runs the updater end to end against a local HTTPS server, with packages signed by real minisign
 * keys. The fixture installs an old program as the target, and publish() writes a signed package
 * and the feed that names it into the served folder. A test then calls check(), takes the handle
 * from its answer and passes it to download_and_install(). Afterwards it compares the target file
 * and its folder with their earlier state, so a refusal must leave no trace and an install must
 * leave just the new program.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/value/json.hpp"
#include "tests/shell/updater/https_server.hpp"
#include "tests/shell/updater/minisign_key.hpp"
#include "tests/shell/updater/tools.hpp"

namespace vesk_shell::updater {
namespace {

namespace json = vesk_client_core::json;
using testing::HttpsServer;
using testing::MinisignKey;
using testing::read_file;
using testing::SignatureForm;
using testing::TempDir;
using testing::TestAuthority;
using testing::write_file;

// The same path is spelled out below the site folder wherever the feed is written, so the two must
// change together.
constexpr const char* feed_path = "/channels/client/stable/update.json";

// Its version equals the running_version the fixture sets, the baseline for what counts as newer.
const std::string old_program = "#!/bin/sh\necho 'Vesk Messenger 0.3.0'\n";

// A runnable script, so a test can compare its bytes and also execute it to see the version
// printed.
std::string program_of(const std::string& version) {
    return "#!/bin/sh\necho 'Vesk Messenger " + version + "'\n";
}

// The inode is part of the comparison so that replacing the file by another with equal content and
// mode still shows as a change.
struct FileState {
    std::string content;
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a plain
    // 0755 compares equal.
    return {read_file(path), status.st_ino, status.st_mode & 07777};
}

// Members are built in declaration order and depend on it: the paths need dir, and the server
// needs the site path and a certificate from the authority. Destruction runs in reverse, so the
// server process is ended before dir goes.
class UpdaterTest : public ::testing::Test {
  protected:
    // The server already listens when this body creates the folders it serves. Later publish()
    // calls change what it offers by rewriting files there.
    UpdaterTest() {
        std::filesystem::create_directories(site / "packages");
        std::filesystem::create_directories(site / "channels/client/stable");
        std::filesystem::create_directory(app);
        write_file(target, old_program);
        std::filesystem::permissions(target, std::filesystem::perms(0755));
        settings.feed_url = server.url(feed_path);
        settings.public_key = release.public_key_base64();
        // The server's certificate comes from the test's own authority, so the updater has to be
        // given that authority to accept the connection.
        settings.ca_file = authority.ca_file().string();
        // An explicit target keeps the installs away from the test executable, which is the
        // default.
        settings.target = target;
        settings.running_version = "0.3.0";
    }

    // The defaults describe a correct release, so each test names just what deviates. Designated
    // initializers must follow the order of declaration. The signer is not owned and has to live
    // through publish().
    struct Publication {
        SignatureForm form = SignatureForm::Prehashed;
        const MinisignKey* signer = nullptr;                    // the release key when null
        std::function<void(std::string&)> tamper_package = {};  // after signing
        std::function<void(std::string&)> tamper_signature = {};
        std::string platform = "linux-x86_64";
        std::string offered_as = {};  // the feed's version when not the package's
        std::optional<std::string> trusted_comment = {};  // "version:V platform:P" when none
    };

    // Puts the package of the version, signed as a release signer does, and
    // the feed naming it on the server.
    void publish(const std::string& version, const Publication& how) {
        std::filesystem::path package = site / "packages" / ("vesk-" + version);
        std::string content = program_of(version);
        write_file(package, content);
        // Signing reads the package from disk, so it is written first. The default trusted comment
        // carries the package's own version, not offered_as, which lets a test publish a feed that
        // disagrees with the signature.
        std::string signature = (how.signer ? how.signer : &release)
                                    ->sign(package, how.form,
                                           how.trusted_comment.value_or(
                                               "version:" + version + " platform:" + how.platform));
        // Replaces the file after its signature was made, so the feed still carries the signature
        // of the untouched content.
        if (how.tamper_package) {
            how.tamper_package(content);
            write_file(package, content);
        }
        if (how.tamper_signature) {
            how.tamper_signature(signature);
        }
        json::Object entry{{"url", server.url("/packages/vesk-" + version)},
                           {"signature", signature}};
        json::Object platforms;
        platforms.set(how.platform, json::Value(std::move(entry)));
        // Only the feed's version and notes follow offered_as. With version 0.2.1 offered as
        // 9.9.9, the URL still ends in vesk-0.2.1.
        const std::string offered = how.offered_as.empty() ? version : how.offered_as;
        json::Object feed{{"version", offered},
                          {"notes", "Corrections for " + offered},
                          {"pub_date", "2026-05-01T12:00:00Z"},
                          {"platforms", json::Value(std::move(platforms))}};
        write_file(site / "channels/client/stable/update.json", json::write(json::Value(feed)).value());
    }
    void publish(const std::string& version) { publish(version, Publication{}); }

    // The handle of the update a check found.
    std::uint64_t found(Updater& updater) {
        // Failures here do not stop the test; the function then returns 0, which differs from 1,
        // the first handle a new updater gives. An answer of "null" also fails, because it parses
        // but is no object.
        auto answer = updater.check();
        EXPECT_TRUE(answer) << answer.error().text;
        if (!answer) {
            return 0;
        }
        auto parsed = json::parse(*answer);
        // The pointer leads into `parsed`, which must stay alive until the number has been read.
        const json::Value* handle =
            parsed && parsed->is_object() ? parsed->as_object().find("handle") : nullptr;
        EXPECT_TRUE(handle && handle->is_unsigned()) << *answer;
        return handle && handle->is_unsigned() ? handle->as_unsigned() : 0;
    }

    TempDir dir;
    std::filesystem::path site = dir.file("site");
    std::filesystem::path app = dir.file("app");
    std::filesystem::path target = app / "vesk-messenger";
    TestAuthority authority{dir.path(), "vesk-test-ca"};
    HttpsServer server{site, authority.issue("server", "IP:127.0.0.1")};
    MinisignKey release{dir.path(), "release"};
    Settings settings;
};

// Having nothing to offer is a success with the JSON text "null", not a failure. The third case
// has a higher version, so there it is the platform alone that rules the update out.
TEST_F(UpdaterTest, CheckAnswersNullWithoutANewerVersionForThisPlatform) {
    struct Case {
        const char* name;
        std::string version;
        std::string platform;
    };
    const Case cases[] = {{"the running version", "0.3.0", "linux-x86_64"},
                          {"an older version", "0.2.1", "linux-x86_64"},
                          {"a newer version for another platform", "0.4.0", "darwin-aarch64"}};
    for (const Case& c : cases) {
        // Each publication overwrites the one feed file, so a case sees its own release and none
        // of the earlier ones.
        publish(c.version, {.platform = c.platform});
        Updater updater(settings);
        auto answer = updater.check();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().text;
        EXPECT_EQ(*answer, "null") << c.name;
    }
}

TEST_F(UpdaterTest, CheckAnswersTheNewerVersionWithAHandle) {
    publish("0.4.0");
    Updater updater(settings);
    auto first = updater.check();
    ASSERT_TRUE(first) << first.error().text;
    // The whole text is compared, including the order of the keys. A new updater starts its
    // handles at 1.
    EXPECT_EQ(
        *first,
        R"({"version":"0.4.0","notes":"Corrections for 0.4.0","date":"2026-05-01T12:00:00Z","handle":1})");
    // The feed has not changed between the checks, so the handle is what makes the answers differ.
    auto second = updater.check();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first) << "each check names its own update";
}

TEST_F(UpdaterTest, CheckFailsWithTheReason) {
    // The second server offers the same site, but its certificate comes from an authority the
    // settings do not name. Trust is thus the only difference from a check that works.
    TestAuthority stranger(dir.path(), "stranger-ca");
    HttpsServer untrusted(site, stranger.issue("stranger", "IP:127.0.0.1"));
    publish("0.4.0");

    Settings untrusted_feed = settings;
    untrusted_feed.feed_url = untrusted.url(feed_path);
    auto refused = Updater(untrusted_feed).check();
    ASSERT_FALSE(refused);
    // rfind with position 0 tests for a prefix. What follows it is the reason for the failed
    // connection, which this test does not fix.
    EXPECT_EQ(
        refused.error().text.rfind(
            "cannot check for updates: cannot download " + untrusted.url(feed_path) + ": ", 0),
        0u)
        << refused.error().text;

    // "0.4" has two numbers where a semantic version needs three.
    write_file(site / "channels/client/stable/update.json", R"({"version":"0.4"})");
    auto malformed = Updater(settings).check();
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().text,
              "cannot check for updates: the update feed is malformed: \"0.4\" is not a semantic "
              "version");
}

TEST_F(UpdaterTest, InstallsAVerifiedUpdateAtomically) {
    // Each signature form gets its own version, so the second round cannot pass on the program the
    // first one left. Both are newer than 0.3.0, since the settings keep that running version
    // throughout.
    for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        std::string version = form == SignatureForm::Prehashed ? "0.4.0" : "0.5.0";
        publish(version, {.form = form});
        Updater updater(settings);
        std::uint64_t handle = found(updater);
        FileState before = state_of(target);
        // Opened before the install to hold on to the old file. While it is open its inode number
        // cannot be given to another file, which makes the inode comparison below reliable.
        int old_file = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(old_file, 0);

        auto installed = updater.download_and_install(handle);
        ASSERT_TRUE(installed) << installed.error().text;
        EXPECT_EQ(*installed, "null");

        FileState after = state_of(target);
        EXPECT_EQ(after.content, program_of(version));
        EXPECT_EQ(after.mode, 0755u);
        EXPECT_NE(after.inode, before.inode) << "renamed into place, not rewritten";
        // Whoever had the old program open still reads the old program.
        char first[64] = {};
        // The script is 38 bytes, so one read of up to 63 gets it whole, and the zeroed array
        // supplies the terminator.
        ASSERT_GT(::pread(old_file, first, sizeof first - 1, 0), 0);
        ::close(old_file);
        EXPECT_EQ(std::string(first), before.content);
        // The program must be alone in its folder, so a leftover temporary file would fail here.
        EXPECT_EQ(testing::list_directory(app), std::vector<std::string>{"vesk-messenger"});
        EXPECT_EQ(testing::run({target.string()}), "Vesk Messenger " + version + "\n");
    }
}

TEST_F(UpdaterTest, ReplacesTheRunningExecutableByDefault) {
    Settings running = settings;
    // An empty target stands for the running executable. Only program() is asked, because an
    // install would replace the test binary itself.
    running.target.clear();
    EXPECT_EQ(Updater(running).program(), std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(Updater(settings).program(), target);
}

TEST_F(UpdaterTest, ReplacesTheProgramWhileItRuns) {
    // Linux refuses to open a running executable for writing (ETXTBSY), so the install can succeed
    // only by putting a new file in its place.
    std::filesystem::copy_file("/bin/sleep", target,
                               std::filesystem::copy_options::overwrite_existing);
    testing::Child running({target.string(), "60"});
    publish("0.4.0");
    Updater updater(settings);
    auto installed = updater.download_and_install(found(updater));
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(target), program_of("0.4.0"));
}

TEST_F(UpdaterTest, RefusesAnythingUnverifiedAndLeavesTheProgramUntouched) {
    MinisignKey stranger(dir.path(), "stranger");
    const std::string prefix = "cannot install the update: ";
    // `failure` is the start of the expected message, because some messages go on with a port or a
    // reason that varies. `configure` may be null; it adjusts the settings or the site for one
    // case.
    struct Case {
        const char* name;
        Publication publication;
        std::function<void(Settings&)> configure;
        std::string failure;
        bool read_only = false;
    };
    // The flipped byte is the 'h' of "echo" at index 12, which becomes 'H' and leaves the length
    // as it was. The cap of 16 bytes lies below the 38 bytes of the package.
    const std::vector<Case> cases{
        {"a flipped byte in the package",
         {.tamper_package = [](std::string& p) { p[12] ^= 0x20; }},
         nullptr,
         prefix + "the update's signature does not match the downloaded package"},
        {"a byte added to a legacy-signed package",
         {.form = SignatureForm::Legacy, .tamper_package = [](std::string& p) { p += "#"; }},
         nullptr,
         prefix + "the update's signature does not match the downloaded package"},
        {"signed by another key",
         {.signer = &stranger},
         nullptr,
         prefix + "the update is signed by another key (key id " + stranger.key_id() +
             ", expected " + release.key_id() + ")"},
        {"a tampered trusted comment",
         {.tamper_signature =
              [](std::string& s) {
                  // The file opens with "untrusted comment: ", which contains the searched text at
                  // index 2, so the search starts at 20 to reach the second comment line.
                  std::size_t at = s.find("trusted comment: ", 20);
                  // 17 is the length of "trusted comment: ", so the insertion lands at the start
                  // of the comment's text. The comment still names its version and platform, and
                  // only its signature no longer fits.
                  s.insert(at + 17, "0.9.9 ");
              }},
         nullptr,
         prefix + "the update's trusted comment does not match its signature"},
        {"a signature that is no minisign signature",
         {.tamper_signature = [](std::string& s) { s = "signed, trust me"; }},
         nullptr,
         prefix + "the update's signature is not a minisign signature"},
        {"a package above the size cap",
         {},
         [](Settings& s) { s.package_limit = 16; },
         prefix + "https://127.0.0.1:"},
        {"a package missing from the server",
         {},
         [this](Settings&) { std::filesystem::remove(site / "packages/vesk-0.4.0"); },
         prefix + "cannot download https://127.0.0.1:"},
        {"a public key that is no minisign key",
         {},
         [](Settings& s) { s.public_key = "RWQ"; },
         prefix + "the update public key is not a minisign public key"},
        {"a folder that is not writable",
         {},
         nullptr,
         prefix + "the folder " + std::filesystem::canonical(app).string() +
             " is not writable (Permission denied)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishing comes before configure because one case deletes the published package.
        // Publishing again for the next case puts it back.
        publish("0.4.0", c.publication);
        Settings case_settings = settings;
        if (c.configure) {
            c.configure(case_settings);
        }
        Updater updater(case_settings);
        // The check has to succeed in every case, even with the unusable public key, so that the
        // refusal comes from the install.
        std::uint64_t handle = found(updater);
        FileState before = state_of(target);
        std::vector<std::string> listing = testing::list_directory(app);

        // Empty until an install has run, which may happen on another thread. The two assertions
        // below therefore tell an install that never ran from one that was refused.
        std::optional<Outcome<std::string>> installed;
        if (c.read_only) {
            // Mode 0555 forbids creating files in the folder, but root would pass over it, hence
            // the thread without that power. The mode is restored before anything else touches the
            // folder.
            std::filesystem::permissions(app, std::filesystem::perms(0555));
            testing::without_permission_override(
                [&] { installed.emplace(updater.download_and_install(handle)); });
            std::filesystem::permissions(app, std::filesystem::perms(0755));
        } else {
            installed.emplace(updater.download_and_install(handle));
        }

        ASSERT_TRUE(installed);
        ASSERT_FALSE(*installed);
        EXPECT_EQ(installed->error().text.rfind(c.failure, 0), 0u) << installed->error().text;
        EXPECT_EQ(state_of(target), before);
        EXPECT_EQ(testing::list_directory(app), listing) << "the download was removed";
    }
}

// A valid signature is not enough: the signed trusted comment must agree with what the feed
// offered. Otherwise a genuine old package could be served under a higher version number and bring
// about a downgrade.
TEST_F(UpdaterTest, InstallsOnlyThePackageSignedAsTheOfferedVersionAndPlatform) {
    const std::string prefix = "cannot install the update: ";
    struct Case {
        const char* name;
        std::string version;  // of the package
        Publication publication;
        std::string failure;
    };
    // In the first case the check accepts 9.9.9 as newer than 0.3.0, and the install then finds
    // 0.2.1 in the signed comment. In the second the feed lists the package for linux-x86_64 while
    // the signature names another platform.
    const std::vector<Case> cases{
        {"a signed 0.2.1 package offered as 9.9.9",
         "0.2.1",
         {.offered_as = "9.9.9"},
         prefix + "the update is signed as version 0.2.1, not the offered version 9.9.9"},
        {"a package signed for another platform",
         "0.4.0",
         {.trusted_comment = "version:0.4.0 platform:darwin-aarch64"},
         prefix + "the update is signed for darwin-aarch64, not for linux-x86_64"},
        {"a trusted comment without version and platform",
         "0.4.0",
         {.trusted_comment = "vesk test package"},
         prefix + "the update's trusted comment does not name its version and platform "
                  "(\"version:VERSION platform:PLATFORM\")"},
        {"a trusted comment naming two versions",
         "0.4.0",
         {.trusted_comment = "version:0.2.1 version:0.4.0 platform:linux-x86_64"},
         prefix + "the update's trusted comment names its version twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.version, c.publication);
        Updater updater(settings);
        std::uint64_t handle = found(updater);
        FileState before = state_of(target);
        auto installed = updater.download_and_install(handle);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, c.failure);
        EXPECT_EQ(state_of(target), before);
        EXPECT_EQ(testing::list_directory(app), std::vector<std::string>{"vesk-messenger"});
    }

    // The counterpart that must pass: an additional field and tabs between the fields do not stop
    // a matching comment.
    publish("0.4.0",
            {.trusted_comment = "timestamp:1777636800\tversion:0.4.0\tplatform:linux-x86_64"});
    Updater updater(settings);
    auto installed = updater.download_and_install(found(updater));
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(testing::run({target.string()}), "Vesk Messenger 0.4.0\n");
}

TEST_F(UpdaterTest, ServesCallsFromSeveralThreadsAtOnce) {
    publish("0.4.0");
    Updater updater(settings);
    // Each thread writes its own element, so the vector needs no lock. The inner block joins the
    // threads at its end, before the values are read.
    std::vector<std::uint64_t> handles(4);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < handles.size(); ++i) {
            workers.emplace_back([&, i] { handles[i] = found(updater); });
        }
    }
    EXPECT_EQ(std::set<std::uint64_t>(handles.begin(), handles.end()).size(), handles.size());
    // The last check's handle names the update, from any number of threads.
    const std::uint64_t latest = *std::max_element(handles.begin(), handles.end());
    std::vector<std::optional<Outcome<std::string>>> installs(4);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < installs.size(); ++i) {
            workers.emplace_back(
                [&, i] { installs[i].emplace(updater.download_and_install(latest)); });
        }
    }
    // All four installs must succeed with the same handle, so installing does not use it up, and
    // rival installs must not disturb each other.
    for (const auto& installed : installs) {
        ASSERT_TRUE(installed && *installed) << (installed ? installed->error().text : "");
    }
    EXPECT_EQ(state_of(target).content, program_of("0.4.0"));
    EXPECT_EQ(testing::list_directory(app), std::vector<std::string>{"vesk-messenger"});
}

// A newer find replaces the one before it, while a check that finds nothing or fails changes
// nothing.
TEST_F(UpdaterTest, KeepsOnlyTheUpdateOfTheLatestCheckThatFoundOne) {
    publish("0.4.0");
    Updater updater(settings);
    const std::uint64_t first = found(updater);
    publish("0.5.0");
    const std::uint64_t second = found(updater);
    // A check that finds nothing newer, or fails, keeps the update found last.
    publish("0.3.0");
    auto none = updater.check();
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_EQ(*none, "null");
    // From here on the feed is unreadable, yet the install below succeeds. It works from what the
    // check remembered and from the 0.5.0 package, which is still on the server under its own
    // name.
    write_file(site / "channels/client/stable/update.json", "not a feed");
    EXPECT_FALSE(updater.check());

    // The 0.4.0 package is still being served too, so the refusal is due to the replaced handle
    // and not to a missing download.
    auto earlier = updater.download_and_install(first);
    ASSERT_FALSE(earlier);
    EXPECT_EQ(earlier.error().text,
              "cannot install the update: no update has the handle " + std::to_string(first));
    EXPECT_EQ(read_file(target), old_program);
    auto installed = updater.download_and_install(second);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file(target), program_of("0.5.0"));
}

TEST_F(UpdaterTest, RefusesAnUnknownHandle) {
    publish("0.4.0");
    Updater updater(settings);
    std::uint64_t handle = found(updater);
    // One above the only handle given out, so it names no update although one is waiting to be
    // installed.
    auto installed = updater.download_and_install(handle + 1);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text,
              "cannot install the update: no update has the handle " + std::to_string(handle + 1));
    EXPECT_EQ(read_file(target), old_program);
}

}  // namespace
}  // namespace vesk_shell::updater
