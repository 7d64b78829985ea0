#include "ToolProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ScratchDirectory.h"

extern char** environ;

namespace tooltest {

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& directory, const std::vector<std::string>& extraEnvironment) {
    const testsupport::ScratchDirectory dir("toolrun");
    const std::string outPath = dir.PathOf("out"), errPath = dir.PathOf("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> env;
    for (char** variable = environ; *variable != nullptr; ++variable)
        env.push_back(*variable);
    for (const std::string& variable : extraEnvironment) {
        env.push_back(const_cast<char*>(variable.c_str()));
    }
    env.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool waited = spawned == 0 && waitpid(pid, &status, 0) == pid;
    ToolRun run{waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath),
                ReadFile(errPath)};
    return run;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tooltest
