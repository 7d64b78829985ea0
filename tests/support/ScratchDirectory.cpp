#include "ScratchDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

ScratchDirectory::ScratchDirectory(const std::string& purpose) {
    // temp_directory_path() throws when $TMPDIR names no directory.
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("watchdogcdr-" + purpose + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    mPath = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

}  // namespace testsupport
