#include "repair/avirepair_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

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

extern char** environ;
#endif

namespace repair_test {

namespace fs = std::filesystem;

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
const char kProgramSuffix[] = ".exe";

#else

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
const char kProgramSuffix[] = "";

#endif

std::string UniqueName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "avirepair_test_" + std::to_string(ProcessId()) + "_" + std::to_string(ticks) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + name;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

ProgramRun Run(const std::string& name, const std::vector<std::string>& args,
               const RunLimits& limits) {
  ProgramRun run;
  const Folder scratch("run");
  const std::string outPath = scratch / "stdout.txt";
  const std::string errPath = scratch / "stderr.txt";
  const std::string program = refhost::ProgramFolder() + name + kProgramSuffix;
#ifdef _WIN32
  (void)limits;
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
  // The child inherits the limit, and SIGXFSZ ignored, so a write past it fails with EFBIG
  // rather than ending the program; both are put back at once.
  struct rlimit former = {};
  struct sigaction formerAction = {};
  if (limits.fileSizeLimit > 0) {
    getrlimit(RLIMIT_FSIZE, &former);
    struct rlimit limited = former;
    limited.rlim_cur = static_cast<rlim_t>(limits.fileSizeLimit);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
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
  run.out = ReadText(outPath);
  run.err = ReadText(errPath);
  return run;
}

}  // namespace

ProgramRun RunAvirepair(const std::vector<std::string>& args, const RunLimits& limits) {
  return Run("avirepair", args, limits);
}

ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunLimits& limits) {
  return Run(name, args, limits);
}

ProgramRun RunAviprobe(const std::vector<std::string>& args) { return Run("aviprobe", args, {}); }

Folder::Folder(const std::string& name) {
  const fs::path path = fs::u8path(testing::TempDir()) / fs::u8path(UniqueName(name));
  fs::create_directories(path);
  path_ = path.u8string();
  if (path_.back() != '/' && path_.back() != '\\')
    path_ += static_cast<char>(fs::path::preferred_separator);
}

Folder::~Folder() {
  std::error_code ignored;
  const fs::path path = fs::u8path(path_);
  // A test may have left it read-only.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(path_))) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

fixture::BuiltAvi IntactAvi() {
  fixture::AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < 10; ++frame) {
    builder.AddPacket(video, 300 + frame * 7);
    builder.AddPacket(audio, 640);
  }
  builder.WithIdx1();
  return builder.Build();
}

std::vector<uint8_t> TruncatedAvi() {
  fixture::AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < 10; ++frame) {
    builder.AddPacket(video, 300 + frame * 7);
    builder.AddPacket(audio, 640);
  }
  fixture::BuiltAvi built = builder.Build();
  // Inside the payload of the last video chunk: a recording that stopped mid-write.
  const uint64_t lastPayload = built.PacketsOf(video).back().payloadPosition;
  built.bytes.Truncate(static_cast<size_t>(lastPayload) + 100);
  return built.bytes.Vector();
}

}  // namespace repair_test
