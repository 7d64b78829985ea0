// A fresh directory for one test's files, under the temporary directory
// ($TMPDIR, else /tmp), removed with everything in it when the object goes.
// The constructor throws when the directory cannot be made, so a test never
// writes into, nor removes, a directory it did not make itself.

#ifndef WATCHDOGCDR_TESTS_SUPPORT_SCRATCHDIRECTORY_H
#define WATCHDOGCDR_TESTS_SUPPORT_SCRATCHDIRECTORY_H

#include <filesystem>
#include <string>

namespace testsupport {

class ScratchDirectory {
  public:
    // The directory is named "watchdogcdr-<purpose>-" and six random characters.
    explicit ScratchDirectory(const std::string& purpose = "test");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    // The path of `name` inside the directory.
    std::string PathOf(const std::string& name) const { return (mPath / name).string(); }

  private:
    std::filesystem::path mPath;
};

}  // namespace testsupport

#endif  // WATCHDOGCDR_TESTS_SUPPORT_SCRATCHDIRECTORY_H
