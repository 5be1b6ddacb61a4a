/*
 * Tests a key-value store kept in one JSON file, first through KeyValueStore directly and at the
 * end through the plugin:store commands of a running app. The fixture gives a test its own
 * directory under /tmp and a file path one directory further down, which does not exist until the
 * test or the store creates it. The expectations pin down when the disk is touched: the file is
 * read on first use, set and erase change memory, and save replaces the file as a whole.
 */
#include "shell/core/modules/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app_fixture.hpp"

namespace vesk_shell {
namespace {

namespace fs = std::filesystem;
namespace json = vesk_client_core::json;
using modules::KeyValueStore;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array, and it holds the
        // final name afterwards.
        char pattern[] = "/tmp/vesk-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The last test points XDG_DATA_HOME at dir_ and expects the app to use exactly this path,
        // so the directory name must stay equal to the app's identifier.
        file_ = dir_ / "org.vesk.messenger" / "vesk-secrets.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Lists whatever lies beside the store file, which is how a temporary file left by save would
    // show. The parent directory must exist, or directory_iterator throws.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
            if (entry.path() != file_) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(StoreTest, AMissingFileIsAnEmptyStoreAndIsNotCreated) {
    KeyValueStore store(file_);
    ASSERT_TRUE(store.load());
    auto value = store.get("vesk_keys");
    ASSERT_TRUE(value);
    // The outer result tells whether the store could be read, the inner one whether the key
    // exists; an absent key is a success without a value.
    EXPECT_FALSE(*value);
    ASSERT_TRUE(store.set("a", json::Value(1)));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(StoreTest, SaveWritesTheWholeStoreAtomicallyWithMode0600) {
    write(file_, R"({"vesk_keys":{"secret":"s"},"other":[1,2]})");
    ::chmod(file_.c_str(), 0644);
    // The mode starts as 0644, so the 0600 expected after save cannot simply be the old file's
    // mode carried over.
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);

    KeyValueStore store(file_);
    auto erased = store.erase("vesk_keys");
    ASSERT_TRUE(erased);
    EXPECT_TRUE(*erased);  // loaded implicitly: the key from the file was there
    auto again = store.erase("vesk_keys");
    EXPECT_FALSE(*again);
    ASSERT_TRUE(store.set("added", json::Value("x")));
    EXPECT_EQ(read(file_), R"({"vesk_keys":{"secret":"s"},"other":[1,2]})");  // memory only

    ASSERT_TRUE(store.save());
    // The text is compared exactly: the untouched member comes first, the new one after it, with
    // no spaces between.
    EXPECT_EQ(read(file_), R"({"other":[1,2],"added":"x"})");
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
    EXPECT_TRUE(leftovers().empty());

    KeyValueStore reread(file_);
    auto added = reread.get("added");
    ASSERT_TRUE(added && *added);
    EXPECT_EQ(**added, json::Value("x"));
}

TEST_F(StoreTest, SaveCreatesTheDataDirectory) {
    KeyValueStore store(file_);
    ASSERT_TRUE(store.set("k", json::Value(true)));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read(file_), R"({"k":true})");
}

TEST_F(StoreTest, AFailedSaveLeavesNoTemporaryFileAndTheOldFileInPlace) {
    KeyValueStore store(file_);
    // The load has to come before the directory is created. A first read after that would find a
    // directory at file_, and the test would stop short of the rename.
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.set("k", json::Value(1)));
    // A non-empty directory in the file's place: the rename fails.
    fs::create_directories(file_ / "inside");
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text.starts_with("failed to save the store: ")) << saved.error().text;
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(StoreTest, ACorruptFileIsReportedAndNeverOverwritten) {
    write(file_, "{not json");
    KeyValueStore store(file_);
    // The failed load is not forgotten: set and save fail after it too, so the unreadable text
    // stays on disk.
    EXPECT_FALSE(store.load());
    EXPECT_FALSE(store.set("a", json::Value(1)));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(read(file_), "{not json");
}

TEST_F(StoreTest, OnlyTheSecretsFileIsAdmitted) {
    EXPECT_EQ(*modules::store_path(dir_, "vesk-secrets.json"), dir_ / "vesk-secrets.json");
    // The name must match exactly. Paths that would resolve to the same file, another letter case
    // and a trailing newline are refused as well.
    for (const char* path :
         {"other.json", "../vesk-secrets.json", "/etc/passwd", "vesk-secrets.json/..",
          "./vesk-secrets.json", "", "VESK-SECRETS.JSON", "vesk-secrets.json\n"}) {
        auto resolved = modules::store_path(dir_, path);
        EXPECT_FALSE(resolved) << path;
    }
}

TEST_F(StoreTest, TheModuleWorksInTheAppDataDirectory) {
    // Set before the app is built, so that it finds the test's directory; the 1 overwrites a value
    // already in the environment.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir_.c_str(), 1), 0);
    Builder builder;
    builder.module(modules::store());
    testing::RunningApp running(std::move(builder));
    const std::string path = R"("path":"vesk-secrets.json")";
    // An absent key is answered with null, the same text that commands without a result give.
    EXPECT_EQ(running.call("plugin:store|get", "{" + path + R"(,"key":"vesk_keys"})").text, "null");
    EXPECT_EQ(running.call("plugin:store|set", "{" + path + R"(,"key":"k","value":{"n":1}})").text,
              "null");
    EXPECT_EQ(running.call("plugin:store|get", "{" + path + R"(,"key":"k"})").text, R"({"n":1})");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(running.call("plugin:store|save", "{" + path + "}").text, "null");
    EXPECT_EQ(read(file_), R"({"k":{"n":1}})");
    EXPECT_EQ(running.call("plugin:store|delete", "{" + path + R"(,"key":"k"})").text, "true");
    EXPECT_EQ(running.call("plugin:store|delete", "{" + path + R"(,"key":"k"})").text, "false");
    EXPECT_EQ(running.call("plugin:store|load", "{" + path + "}").text, "null");

    const Answer other = running.call("plugin:store|load", R"({"path":"../settings.json"})");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.text, "not allowed: store path `../settings.json`");
    // Leaving out the value is an error; it is not taken as storing null.
    EXPECT_EQ(running.call("plugin:store|set", "{" + path + R"(,"key":"k"})").text,
              "invalid args `value` for command `plugin:store|set`: command plugin:store|set "
              "missing required key value");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vesk_shell
