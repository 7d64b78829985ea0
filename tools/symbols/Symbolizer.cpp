#include "Symbolizer.h"

#include <cxxabi.h>
#include <dwarf.h>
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

// Lookups kept for repeated addresses (samples of a stuck thread repeat
// theirs); past this many they start afresh, so memory stays bounded.
constexpr size_t kLookupsKept = size_t{1} << 16;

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

std::string SourceText(const char* file, int line) {
    if (file == nullptr || line <= 0)
        return "";
    return std::string(file) + ":" + std::to_string(line);
}

// The full name of a function's DIE, of its abstract origin for an inlined
// call: its linkage name demangled, else its plain name.
std::string FunctionName(Dwarf_Die* die) {
    Dwarf_Attribute attribute;
    for (const unsigned name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(die, name, &attribute) != nullptr) {
            if (const char* linkage = dwarf_formstring(&attribute))
                return Demangled(linkage);
        }
    }
    const char* plain = dwarf_diename(die);
    return plain != nullptr ? plain : "??";
}

// Where an inlined call was made: its call file and line.
std::string CallSite(Dwarf_Die* inlined, Dwarf_Die* unit) {
    Dwarf_Attribute attribute;
    Dwarf_Word file = 0;
    Dwarf_Word line = 0;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attribute), &file) != 0 ||
        dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attribute), &line) != 0)
        return "";
    Dwarf_Files* files = nullptr;
    size_t count = 0;
    if (dwarf_getsrcfiles(unit, &files, &count) != 0 || file >= count)
        return "";
    return SourceText(dwarf_filesrc(files, file, nullptr, nullptr), static_cast<int>(line));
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

    // The symbol table's name, the source line and the inlined calls at
    // `address`; empty where the module knows nothing of it.
    Symbol Lookup(Dwarf_Addr address) {
        Symbol symbol;
        if (const char* name = dwfl_module_addrname(mModule, address))
            symbol.function = Demangled(name);
        Dwarf_Addr bias = 0;
        Dwarf_Die* unit = dwfl_module_addrdie(mModule, address, &bias);
        Dwarf_Die searched;
        if (unit == nullptr)
            unit = SearchUnits(address, searched, bias);
        if (unit != nullptr)
            ReadLines(unit, address - bias, symbol);
        return symbol;
    }

  private:
    // The line of `pc`, then each inlined call around it, innermost first:
    // the inlined function at the line reached, the one it was inlined into
    // at the line of the call.
    static void ReadLines(Dwarf_Die* unit, Dwarf_Addr pc, Symbol& symbol) {
        int number = 0;
        Dwarf_Line* line = dwarf_getsrc_die(unit, pc);
        std::string source = line != nullptr && dwarf_lineno(line, &number) == 0
                                 ? SourceText(dwarf_linesrc(line, nullptr, nullptr), number)
                                 : "";
        Dwarf_Die* scopes = nullptr;
        int count = dwarf_getscopes(unit, pc, &scopes);
        for (int i = 0; i < count;) {
            const int tag = dwarf_tag(&scopes[i]);
            if (tag == DW_TAG_subprogram)
                break;
            if (tag != DW_TAG_inlined_subroutine) {
                ++i;
                continue;
            }
            symbol.inlined.push_back({FunctionName(&scopes[i]), source});
            source = CallSite(&scopes[i], unit);
            // After an inlined call the list goes on with its abstract
            // origin's scopes: the caller is found from the call's own place.
            Dwarf_Die* outer = nullptr;
            const int outerCount = dwarf_getscopes_die(&scopes[i], &outer);
            std::free(scopes);
            scopes = outer;
            count = outerCount;
            i = 1;
        }
        std::free(scopes);
        symbol.source = source;
    }

    // Clang writes no .debug_aranges, and this libdw then finds no unit for
    // the address by itself: each unit is asked whether it holds it.
    Dwarf_Die* SearchUnits(Dwarf_Addr address, Dwarf_Die& unit, Dwarf_Addr& bias) {
        Dwarf* dwarf = dwfl_module_getdwarf(mModule, &bias);
        if (dwarf == nullptr)
            return nullptr;
        Dwarf_Off offset = 0;
        Dwarf_Off next = 0;
        size_t headerSize = 0;
        while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
            if (dwarf_offdie(dwarf, offset + headerSize, &unit) != nullptr &&
                dwarf_haspc(&unit, address - bias) == 1)
                return &unit;
            offset = next;
        }
        return nullptr;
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
        if (module == nullptr)
            continue;
        // A return address points after its call: look up the call itself.
        const uint64_t address = frame.relativePc - (frame.index > 0 ? 1 : 0);
        const Symbol& symbol = LookUp(*module, address);
        if (frame.function.empty())
            frame.function = symbol.function;
        frame.source = symbol.source;
        frame.inlined = symbol.inlined;
        if (!symbol.function.empty() || !symbol.source.empty())
            ++mSymbolized;
    }
}

const Symbolizer::Symbol& Symbolizer::LookUp(Module& module, uint64_t address) {
    const auto key = std::make_pair(&module, address);
    auto known = mLookups.find(key);
    if (known != mLookups.end())
        return known->second;
    if (mLookups.size() >= kLookupsKept)
        mLookups.clear();
    return mLookups.emplace(key, module.Lookup(address)).first->second;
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

// The symbols tree's copies first (by the module's path, by its file name,
// by its build id as GNU debug trees lay them out), then the module where the
// log says it was. A file whose build id is not the frame's would give wrong
// answers: each one met is said, whether another serves or none does.
std::string Symbolizer::FileFor(const StackFrame& frame) {
    std::vector<std::string> candidates;
    const std::string& tree = mOptions.symbolsDir;
    if (!tree.empty()) {
        candidates.push_back(tree + (frame.module[0] == '/' ? "" : "/") + frame.module);
        candidates.push_back(tree + "/" + std::string(BaseName(frame.module)));
        if (frame.buildId.size() > 2) {
            const std::string byId =
                tree + "/.build-id/" + frame.buildId.substr(0, 2) + "/" + frame.buildId.substr(2);
            candidates.push_back(byId + ".debug");
            candidates.push_back(byId);
        }
    }
    candidates.push_back(frame.module);
    std::vector<std::string> differing;
    std::string chosen;
    for (const std::string& candidate : candidates) {
        if (!chosen.empty() || !IsRegularFile(candidate))
            continue;
        const std::string id = ReadBuildId(candidate);
        if (frame.buildId.empty() || id == frame.buildId)
            chosen = candidate;
        else
            differing.push_back(candidate + " has build id " + (id.empty() ? "none" : id));
    }
    for (const std::string& other : differing) {
        mNotes.insert(frame.module + (chosen.empty() ? " not symbolised" : " not symbolised from") +
                      ": " + other + ", the log's is " + frame.buildId +
                      (chosen.empty() ? "" : "; symbolised from " + chosen));
    }
    return chosen;
}

}  // namespace wdctool
