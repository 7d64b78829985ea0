#include "RunDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contract/LogContract.h"

namespace wdctool {
namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

std::unique_ptr<RunDirectory> RunDirectory::Enter(const std::optional<std::string>& configXml,
                                                  std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/watchdogcdr-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        error = "cannot create a scratch directory " + pattern + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<RunDirectory> scratch(new RunDirectory(path.data()));
    if (configXml && !WriteFile(scratch->ConfigPath(), *configXml)) {
        error = "cannot write " + scratch->ConfigPath() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (chdir(scratch->mPath.c_str()) != 0) {
        error = "cannot enter " + scratch->mPath + ": " + std::strerror(errno);
        return nullptr;
    }
    return scratch;
}

RunDirectory::~RunDirectory() {
    std::remove(ConfigPath().c_str());
    rmdir(mPath.c_str());
}

std::string RunDirectory::ConfigPath() const {
    return mPath + "/" + logcontract::kConfigFileName;
}

}  // namespace wdctool
