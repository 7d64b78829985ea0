#include "LogList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "LogInput.h"

namespace wdctool {
namespace {

namespace fs = std::filesystem;

// Files whose name begins with a dot are left out of a directory, as ls does.
bool Hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

std::vector<std::string> FilesUnder(const std::string& directory, std::string& error) {
    std::vector<std::string> files;
    std::error_code failure;
    fs::recursive_directory_iterator walk(directory, fs::directory_options::skip_permission_denied,
                                          failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
        if (Hidden(walk->path())) {
            if (walk->is_directory(failure))
                walk.disable_recursion_pending();
            continue;
        }
        if (walk->is_regular_file(failure))
            files.push_back(walk->path().string());
    }
    if (failure)
        error = directory + ": " + failure.message();
    std::sort(files.begin(), files.end());
    return files;
}

// A regular file is looked at now; a pipe or standard input can be read only
// once, so it is judged when it is read.
bool Probe(const std::string& path, LogList& list, std::string& why) {
    struct stat status {};
    if (path != "-" && stat(path.c_str(), &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (path != "-" && S_ISREG(status.st_mode)) {
        if (LogInput::Open(path, why) == nullptr)
            return false;
        list.storedBytes += static_cast<uint64_t>(status.st_size);
    }
    list.paths.push_back(path);
    return true;
}

}  // namespace

LogList ListLogs(const std::vector<std::string>& names) {
    LogList list;
    for (const std::string& name : names) {
        std::string why;
        struct stat status {};
        if (name == "-" || stat(name.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            if (!Probe(name, list, why)) {
                list.error = name + ": " + why;
                return list;
            }
            continue;
        }
        const size_t before = list.paths.size();
        for (const std::string& file : FilesUnder(name, list.error)) {
            if (!Probe(file, list, why))
                list.skipped.push_back(file + ": " + why);
        }
        if (!list.error.empty())
            return list;
        if (list.paths.size() == before) {
            list.error = name + ": no log in this directory";
            return list;
        }
    }
    return list;
}

}  // namespace wdctool
