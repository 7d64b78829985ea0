// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#ifndef WATCHDOGCDR_TESTS_RELIABILITY_TEMPDIR_H
#define WATCHDOGCDR_TESTS_RELIABILITY_TEMPDIR_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace reliability {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "watchdogcdr-reliability-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return mPath; }

  private:
    std::filesystem::path mPath;
};

}  // namespace reliability

#endif  // WATCHDOGCDR_TESTS_RELIABILITY_TEMPDIR_H
