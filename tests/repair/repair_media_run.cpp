#include "repair/repair_media_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "refhost/module_loader.h"
#include "refhost/text.h"

#ifdef _WIN32
#include "platform/win.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace repair_media {

namespace {

#ifdef _WIN32

// One argument as CommandLineToArgvW and the C runtime split it again.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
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
    out.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
const char kExe[] = ".exe";

#else

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
const char kExe[] = "";

#endif

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
  _wremove(refhost::FromUtf8(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

std::string UniquePath(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return testing::TempDir() + "repair_media_" + std::to_string(ProcessId()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(refhost::FromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
  std::ofstream out(refhost::FromUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

TempPath::TempPath(const std::string& name) : path_(UniquePath(name)) {}

TempPath::~TempPath() { RemoveFile(path_); }

ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args) {
  ProgramRun run;
  const TempPath outPath("stdout.txt");
  const TempPath errPath("stderr.txt");
  const std::string program = refhost::ProgramFolder() + name + kExe;
#ifdef _WIN32
  std::wstring commandLine = QuoteArgument(refhost::FromUtf8(program));
  for (const std::string& arg : args) commandLine += L" " + QuoteArgument(refhost::FromUtf8(arg));
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out =
      CreateFileW(refhost::FromUtf8(outPath.Path()).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err =
      CreateFileW(refhost::FromUtf8(errPath.Path()).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(refhost::FromUtf8(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
    return run;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.exitStatus = static_cast<int>(status);
#else
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.Path().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.Path().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << " (error " << spawned << ")";
    return run;
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  run.out = ReadText(outPath.Path());
  run.err = ReadText(errPath.Path());
  return run;
}

}  // namespace repair_media
