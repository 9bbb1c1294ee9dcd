/*
 * Gives a command-line program its arguments, a readable reason for a file that cannot be opened,
 * and a standard output set up for bytes, with one implementation for Windows and one for other
 * systems. ByteStandardOutput changes the console for as long as the object lives, so it should
 * span all of the program's output.
 */
#include "refhost/program_start.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Only after windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#else
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

#include "refhost/text.h"

namespace refhost {

#ifdef _WIN32

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  // Parsed again from the wide command line, because argv is in the ANSI code page and loses
  // characters outside it; argv serves only when this fails.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(ToUtf8(wide[i], static_cast<size_t>(lstrlenW(wide[i]))));
  }
  LocalFree(wide);
  return args;
}

std::string WhyUnreadable(const std::string&, HRESULT error) {
  wchar_t* text = nullptr;
  // Inserts are ignored because no arguments are passed for them. The system allocates the text,
  // hence LocalFree below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text) {
    reason = ToUtf8(text, length);
    // System messages end in a period and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
  }
  if (text) LocalFree(text);
  return reason.empty() ? "it cannot be opened for reading" : reason;
}

ByteStandardOutput::ByteStandardOutput() {
  // Text mode would turn each "\n" into "\r\n" and alter binary output.
  _setmode(_fileno(stdout), _O_BINARY);
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
    consolePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
  }
}

ByteStandardOutput::~ByteStandardOutput() {
  // The code page belongs to the console, not the process, and would otherwise stay changed after
  // exit.
  if (consolePage_ != 0) SetConsoleOutputCP(consolePage_);
}

#else

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The file source says only that it failed; the reason comes from asking again.
std::string WhyUnreadable(const std::string& path, HRESULT) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  // A directory passes stat, so it is told apart here.
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return "it cannot be opened for reading";
}

ByteStandardOutput::ByteStandardOutput() = default;
ByteStandardOutput::~ByteStandardOutput() = default;

#endif

}  // namespace refhost
