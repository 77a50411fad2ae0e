/*
 * Runs a program as a child process and returns its exit code and captured output. RunCommand
 * keeps the child's stdin, stdout and stderr as files in a scratch folder made for that one run,
 * waits for the child to end, then reads the files and removes the folder.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bftest {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

RunResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd, const std::string& stdinText) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bftest-run-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) {
    RunResult r;
    r.code = -1;
    r.err = "no scratch folder for the run: " + std::string(std::strerror(errno));
    return r;
  }
  const std::string base = tmpl;
  const std::string outPath = base + "/out", errPath = base + "/err", inPath = base + "/in";
  { std::ofstream(inPath, std::ios::binary) << stdinText; }

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Regular files don't fill up and block the child as pipes would, so the parent can wait first
    // and read later.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer itself; the strings in `env` outlive it here, and the parent's
    // environment stays untouched.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit leaves the stdio buffers copied from the parent
    // unflushed.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // A child killed by signal 9 gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  std::filesystem::remove_all(base);
  return r;
}

RunResult RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BASEFMT_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  for (std::string d; std::getline(ss, d, ':');)
    if (!d.empty() && access((std::filesystem::path(d) / name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace bftest
