// Gives the frames of a decoded stack their source file and line, and the
// function name that a module stripped of its symbols could not give, from
// the module itself or its separate debug information (elfutils' libdw):
// a build-id path under the debug root ("/usr/lib/debug/.build-id/ab/cdef.debug",
// as Debian's -dbg and -dbgsym packages install them), or a file its
// debug link names beside it. A tree of unstripped modules (an Android
// build's symbols folder) is looked in first. A module whose build id here
// is not the one in the log is left alone, and said so.

#ifndef WATCHDOGCDR_TOOLS_SYMBOLIZER_H
#define WATCHDOGCDR_TOOLS_SYMBOLIZER_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Event.h"

namespace wdctool {

struct SymbolOptions {
    std::string symbolsDir;                    // --symbols; empty for none
    std::string debugRoot = "/usr/lib/debug";  // where build-id paths are looked up
};

class Symbolizer {
  public:
    explicit Symbolizer(SymbolOptions options);
    ~Symbolizer();
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    void Symbolize(std::vector<StackFrame>& frames);
    // The modules left alone for a build id of their own, one line each.
    std::vector<std::string> Notes() const;
    size_t FramesSymbolized() const { return mSymbolized; }

  private:
    class Module;
    Module* ModuleFor(const StackFrame& frame);
    std::string FileFor(const StackFrame& frame);

    SymbolOptions mOptions;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Module>> mModules;
    std::set<std::string> mNotes;
    size_t mSymbolized = 0;
};

// The GNU build id of the ELF file at `path` in lower-case hex; empty when it
// has none or is no ELF file.
std::string ReadBuildId(const std::string& path);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SYMBOLIZER_H
