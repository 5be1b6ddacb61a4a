#pragma once

// A fresh directory under the system's temporary directory, removed with its
// content; directories a test left without write rights are removed too.

#include <string>
#include <string_view>

namespace vesk_client_core::test_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const noexcept { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

}  // namespace vesk_client_core::test_support
