#include "aviprobe/run_aviprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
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

namespace probe_test {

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

#else

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

#endif

std::string ReadWhole(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(refhost::FromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const void* data, size_t size) {
#ifdef _WIN32
  std::ofstream out(refhost::FromUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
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
  return testing::TempDir() + "aviprobe_test_" + std::to_string(ProcessId()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

std::string ProgramPath() {
#ifdef _WIN32
  return refhost::ProgramFolder() + "aviprobe.exe";
#else
  return refhost::ProgramFolder() + "aviprobe";
#endif
}

void Record(const std::vector<std::string>& args, const std::string& out) {
  const char* folder = std::getenv("AVIPROBE_RECORD_DIR");
  if (!folder || !*folder) return;
  bool json = false;
  for (const std::string& arg : args) json = json || arg == "--json";
  if (!json) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  static std::map<std::string, int> runs;
  name += "." + std::to_string(runs[name]++) + ".json";
  const std::string text = WithoutTiming(out);
  WriteWhole(std::string(folder) + "/" + name, text.data(), text.size());
}

}  // namespace

std::string WithoutTiming(const std::string& document) {
  const size_t at = document.rfind(",\n  \"timing\": ");
  if (at == std::string::npos) return document;
  return document.substr(0, at) + "\n}\n";
}

ProgramRun RunAviprobe(const std::vector<std::string>& args) {
  ProgramRun run;
  const std::string outPath = UniquePath("stdout.txt");
  const std::string errPath = UniquePath("stderr.txt");
  const std::string program = ProgramPath();
#ifdef _WIN32
  std::wstring commandLine = QuoteArgument(refhost::FromUtf8(program));
  for (const std::string& arg : args) commandLine += L" " + QuoteArgument(refhost::FromUtf8(arg));
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileW(refhost::FromUtf8(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(refhost::FromUtf8(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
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
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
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
  run.out = ReadWhole(outPath);
  run.err = ReadWhole(errPath);
  RemoveFile(outPath);
  RemoveFile(errPath);
  Record(args, run.out);
  return run;
}

FixtureFile::FixtureFile(const std::vector<uint8_t>& bytes, const std::string& name)
    : path_(UniquePath(name)) {
  WriteWhole(path_, bytes.data(), bytes.size());
}

FixtureFile::~FixtureFile() { RemoveFile(path_); }

}  // namespace probe_test
