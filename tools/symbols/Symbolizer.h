// Gives the frames of a decoded stack their source file and line, the
// chain of calls inlined at their address, and the function name that a
// module stripped of its symbols could not give, from the module itself or
// its separate debug information (elfutils' libdw): a build-id path under
// the debug root ("/usr/lib/debug/.build-id/ab/cdef.debug", as Debian's -dbg
// and -dbgsym packages install them), or a file its debug link names beside
// it. A tree of unstripped modules (an Android build's symbols folder, or a
// tree of debug files laid out by build id) is looked in first. A file whose
// build id is not the one in the log is left alone, and said so. Each
// address is looked up once.

#ifndef WATCHDOGCDR_TOOLS_SYMBOLIZER_H
#define WATCHDOGCDR_TOOLS_SYMBOLIZER_H

#include <cstdint>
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
    // What a module tells of one address.
    struct Symbol {
        std::string function;
        std::string source;
        std::vector<InlinedCall> inlined;
    };
    Module* ModuleFor(const StackFrame& frame);
    std::string FileFor(const StackFrame& frame);
    const Symbol& LookUp(Module& module, uint64_t address);

    SymbolOptions mOptions;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Module>> mModules;
    std::map<std::pair<Module*, uint64_t>, Symbol> mLookups;
    std::set<std::string> mNotes;
    size_t mSymbolized = 0;
};

// The GNU build id of the ELF file at `path` in lower-case hex; empty when it
// has none or is no ELF file.
std::string ReadBuildId(const std::string& path);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SYMBOLIZER_H
