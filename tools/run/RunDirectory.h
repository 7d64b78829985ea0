// A fresh working directory for one run, so that the monitor reads only the
// configuration the scenario gives ("watchdogcdr_config.xml" in the working
// directory) and never a file that happens to lie where the tool was started.

#ifndef WATCHDOGCDR_TOOLS_RUNDIRECTORY_H
#define WATCHDOGCDR_TOOLS_RUNDIRECTORY_H

#include <memory>
#include <optional>
#include <string>

namespace wdctool {

class RunDirectory {
  public:
    // Creates the directory under $TMPDIR (or /tmp), writes `configXml` into
    // it when given, and changes into it. Null, with the reason in `error`,
    // when any of that fails.
    static std::unique_ptr<RunDirectory> Enter(const std::optional<std::string>& configXml,
                                               std::string& error);
    // Removes what Enter made.
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

  private:
    explicit RunDirectory(std::string path) : mPath(std::move(path)) {}
    std::string ConfigPath() const;

    std::string mPath;
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_RUNDIRECTORY_H
