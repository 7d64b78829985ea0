#include "Symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "DumpLines.h"
#include "TextPieces.h"
namespace wdctool {
namespace {

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string Demangled(const char* name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && demangled != nullptr ? demangled : name;
    std::free(demangled);
    return text;
}

}  // namespace

std::string ReadBuildId(const std::string& path) {
    elf_version(EV_CURRENT);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string id;
    if (Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
        const void* bytes = nullptr;
        const ssize_t size = dwelf_elf_gnu_build_id(elf, &bytes);
        if (size > 0)
            id =
                brindle::BuildIdText(static_cast<const uint8_t*>(bytes), static_cast<size_t>(size));
        elf_end(elf);
    }
    close(fd);
    return id;
}

// One module as libdw sees it, placed at address 0 so that a frame's pc
// within its module is its address.
class Symbolizer::Module {
  public:
    Module(const std::string& path, const std::string& debugRoot)
        : mDebugPath(":.debug:" + debugRoot), mDebugPathText(mDebugPath.data()) {
        mCallbacks.find_elf = dwfl_build_id_find_elf;
        mCallbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        mCallbacks.section_address = dwfl_offline_section_address;
        mCallbacks.debuginfo_path = &mDebugPathText;
        mDwfl = dwfl_begin(&mCallbacks);
        if (mDwfl == nullptr)
            return;
        mModule =
            dwfl_report_elf(mDwfl, std::string(BaseName(path)).c_str(), path.c_str(), -1, 0, false);
        dwfl_report_end(mDwfl, nullptr, nullptr);
    }
    ~Module() {
        if (mDwfl != nullptr)
            dwfl_end(mDwfl);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Usable() const { return mModule != nullptr; }

    // True when it found anything for the frame.
    bool Symbolize(StackFrame& frame) {
        // A return address points after its call: look up the call itself.
        const Dwarf_Addr address = frame.relativePc - (frame.index > 0 ? 1 : 0);
        bool found = false;
        if (frame.function.empty()) {
            if (const char* name = dwfl_module_addrname(mModule, address)) {
                frame.function = Demangled(name);
                found = true;
            }
        }
        if (Dwfl_Line* line = dwfl_module_getsrc(mModule, address)) {
            int number = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            found = SetSource(frame, file, number) || found;
        } else {
            found = SearchUnits(frame, address) || found;
        }
        return found;
    }

  private:
    static bool SetSource(StackFrame& frame, const char* file, int number) {
        if (file == nullptr || number <= 0)
            return false;
        frame.source = std::string(file) + ":" + std::to_string(number);
        return true;
    }

    // Clang writes no .debug_aranges, and this libdw then finds no unit for
    // the address by itself: each unit is asked whether it holds it.
    bool SearchUnits(StackFrame& frame, Dwarf_Addr address) {
        Dwarf_Addr bias = 0;
        Dwarf* dwarf = dwfl_module_getdwarf(mModule, &bias);
        if (dwarf == nullptr)
            return false;
        Dwarf_Off offset = 0;
        Dwarf_Off next = 0;
        size_t headerSize = 0;
        while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
            Dwarf_Die unit;
            if (dwarf_offdie(dwarf, offset + headerSize, &unit) != nullptr &&
                dwarf_haspc(&unit, address - bias) == 1) {
                Dwarf_Line* line = dwarf_getsrc_die(&unit, address - bias);
                int number = 0;
                return line != nullptr && dwarf_lineno(line, &number) == 0 &&
                       SetSource(frame, dwarf_linesrc(line, nullptr, nullptr), number);
            }
            offset = next;
        }
        return false;
    }

    std::string mDebugPath;
    char* mDebugPathText;
    Dwfl_Callbacks mCallbacks{};
    Dwfl* mDwfl = nullptr;
    Dwfl_Module* mModule = nullptr;
};

Symbolizer::Symbolizer(SymbolOptions options) : mOptions(std::move(options)) {}

Symbolizer::~Symbolizer() = default;

void Symbolizer::Symbolize(std::vector<StackFrame>& frames) {
    for (StackFrame& frame : frames) {
        if (frame.module.empty() || !frame.source.empty())
            continue;
        Module* module = ModuleFor(frame);
        if (module != nullptr && module->Symbolize(frame))
            ++mSymbolized;
    }
}

std::vector<std::string> Symbolizer::Notes() const {
    return {mNotes.begin(), mNotes.end()};
}

Symbolizer::Module* Symbolizer::ModuleFor(const StackFrame& frame) {
    const auto key = std::make_pair(frame.module, frame.buildId);
    auto known = mModules.find(key);
    if (known == mModules.end()) {
        const std::string file = FileFor(frame);
        std::unique_ptr<Module> module;
        if (!file.empty()) {
            module = std::make_unique<Module>(file, mOptions.debugRoot);
            if (!module->Usable())
                module.reset();
        }
        known = mModules.emplace(key, std::move(module)).first;
    }
    return known->second.get();
}

// The symbols tree's copy first, then the module where the log says it was.
// A file whose build id is not the frame's would give wrong answers.
std::string Symbolizer::FileFor(const StackFrame& frame) {
    std::vector<std::string> candidates;
    if (!mOptions.symbolsDir.empty()) {
        candidates.push_back(mOptions.symbolsDir + (frame.module[0] == '/' ? "" : "/") +
                             frame.module);
        candidates.push_back(mOptions.symbolsDir + "/" + std::string(BaseName(frame.module)));
    }
    candidates.push_back(frame.module);
    std::string differing;
    for (const std::string& candidate : candidates) {
        if (!IsRegularFile(candidate))
            continue;
        const std::string id = ReadBuildId(candidate);
        if (frame.buildId.empty() || id == frame.buildId)
            return candidate;
        differing = candidate + " has build id " + (id.empty() ? "none" : id);
    }
    if (!differing.empty()) {
        mNotes.insert(frame.module + " not symbolised: " + differing + ", the log's is " +
                      frame.buildId);
    }
    return "";
}

}  // namespace wdctool
