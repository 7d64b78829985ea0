// Where the lines of one dump go: the log, and a file when the property
// "debug.brindle.dump_dir" names a directory.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_DUMPOUTPUT_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_DUMPOUTPUT_H

#include <cstdio>
#include <string>

namespace brindle {

class DumpOutput {
  public:
    explicit DumpOutput(int timerId);
    ~DumpOutput();
    DumpOutput(const DumpOutput&) = delete;
    DumpOutput& operator=(const DumpOutput&) = delete;

    void Write(const std::string& line);
    // Writes the dump's last line and closes the file before the line reaches
    // the log, so that whoever sees it in the log finds the file complete.
    void WriteLast(const std::string& line);

  private:
    void AppendToFile(const std::string& line);
    void CloseFile();

    FILE* mFile = nullptr;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_DUMPOUTPUT_H
