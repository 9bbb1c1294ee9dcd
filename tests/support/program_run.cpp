/*
 * Starts a program with its output and error streams going to two temporary files, waits for it to
 * end, and returns its exit status with what the files hold. Files take output of any length
 * without a reader, so the program can't block on a full pipe while the test waits. Start has a
 * Windows and a POSIX form with the same parameters, and RunBuiltProgram chooses the paths, calls
 * it, then reads and removes the files. A program that can't start fails the current test and
 * gives status -1.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "refhost/module_loader.h"
#include "refhost/text.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

// POSIX leaves it to the program to declare environ.
extern char** environ;
#endif

namespace test_support {

namespace {

#ifdef _WIN32

// One argument as CommandLineToArgvW and the C runtime split it again.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // No end condition here, because backslashes at the very end still have to be handled before the
  // loop is left.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    // Backslashes are special only before a quote: there they are doubled and one more escapes the
    // quote, so a"b becomes "a\"b". Before other characters they stay as they are.
    out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
const char kProgramSuffix[] = ".exe";

#else

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
const char kProgramSuffix[] = "";

#endif

std::string ReadWhole(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(refhost::FromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  // A file that can't be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  _wremove(refhost::FromUtf8(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

// Unique within the machine: tests of several processes share the temporary folder.
std::string UniquePath(const std::string& name) {
  // The process id keeps processes apart, and the counter keeps apart the files of one process.
  static std::atomic<unsigned> counter{0};
  return testing::TempDir() + "program_run_" + std::to_string(ProcessId()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

#ifdef _WIN32

// Returns the exit status, or -1 when the program could not start.
int Start(const std::string& program, const std::vector<std::string>& args,
          const std::string& inputPath, const std::string& outPath, const std::string& errPath,
          const RunLimits&) {
  // The program is named again as the first word, because the started program takes that word as
  // its argv[0].
  std::wstring commandLine = QuoteArgument(refhost::FromUtf8(program));
  for (const std::string& arg : args) commandLine += L" " + QuoteArgument(refhost::FromUtf8(arg));
  // Only handles created as inheritable reach the child, even with inheritance turned on in
  // CreateProcessW.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileW(refhost::FromUtf8(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(refhost::FromUtf8(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::wstring input = inputPath.empty() ? L"NUL" : refhost::FromUtf8(inputPath);
  HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, hence data() of a string that isn't const.
  const BOOL started =
      CreateProcessW(refhost::FromUtf8(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
    return -1;
  }
  // There is no time limit: a program that hangs holds up the test.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

#else

int Start(const std::string& program, const std::vector<std::string>& args,
          const std::string& inputPath, const std::string& outPath, const std::string& errPath,
          const RunLimits& limits) {
  // The pointers borrow from program and args, which outlive the call; the list has to end with a
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These run in the child, so the test's own standard streams are untouched.
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.empty() ? "/dev/null" : inputPath.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The child inherits the limit, and SIGXFSZ ignored, so a write past it fails with EFBIG
  // rather than ending the program; both are put back at once.
  struct rlimit former = {};
  struct sigaction formerAction = {};
  // The limit and the signal's action belong to the whole test process, so other threads are under
  // them too until they are put back.
  if (limits.fileSizeLimit > 0) {
    getrlimit(RLIMIT_FSIZE, &former);
    struct rlimit limited = former;
    // Only the soft limit is lowered. The hard one stays, so the former value can be restored
    // without privileges.
    limited.rlim_cur = static_cast<rlim_t>(limits.fileSizeLimit);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, whereas a handler would be reset.
    sigaction(SIGXFSZ, &ignore, &formerAction);
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (limits.fileSizeLimit > 0) {
    setrlimit(RLIMIT_FSIZE, &former);
    sigaction(SIGXFSZ, &formerAction, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns its error number and need not set errno.
    ADD_FAILURE() << "cannot start " << program << " (error " << spawned << ")";
    return -1;
  }
  int status = 0;
  pid_t waited = 0;
  // A signal that arrives in the test process can interrupt the wait, which then starts again.
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Death by a signal is reported as shells do it: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

}  // namespace

ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args,
                           const std::string& inputPath, const RunLimits& limits) {
  ProgramRun run;
  const std::string outPath = UniquePath("stdout.txt");
  const std::string errPath = UniquePath("stderr.txt");
  run.exitStatus = Start(refhost::ProgramFolder() + name + kProgramSuffix, args, inputPath, outPath,
                         errPath, limits);
  // Start returns only after the program has ended, so the files are complete by now.
  run.out = ReadWhole(outPath);
  run.err = ReadWhole(errPath);
  RemoveFile(outPath);
  RemoveFile(errPath);
  return run;
}

}  // namespace test_support
