// Replays fuzz inputs through the module loaded from its file, the way the host loads it: on
// 32-bit Windows (under Wine) every crafted size then meets 32-bit arithmetic. Each input is
// named before it runs and confirmed after, so that a caller can tell which one took the
// process down and go on after it.
//
//   fuzz_replay [--module PATH] [--skip N] FILE_OR_FOLDER...
//
// Folders are replayed in name order, their notes (*.md) left out; --skip passes over the first
// N inputs of the whole list, so that a replay can go on after the input that ended the last.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_path.h"
#include "refhost/module_loader.h"

namespace {

std::vector<std::string> Inputs(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    const std::filesystem::path path(argument);
    if (!std::filesystem::is_directory(path)) {
      files.push_back(argument);
      continue;
    }
    std::vector<std::string> inside;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      // A folder's notes are not inputs.
      if (entry.is_regular_file() && entry.path().extension() != ".md") {
        inside.push_back(entry.path().string());
      }
    }
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

bool ReadFile(const std::string& name, std::vector<uint8_t>& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = refhost::ProgramFolder() + refhost::ModuleFileName();
  std::vector<std::string> arguments;
  size_t skip = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--module" && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (argument == "--skip" && i + 1 < argc) {
      skip = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      arguments.push_back(argument);
    }
  }

  refhost::LoadedModule module;
  if (!module.Load(modulePath)) {
    std::fprintf(stderr, "replay: %s\n", module.Error().c_str());
    return 2;
  }
  fuzzhost::ModuleEntryPoints entry;
  entry.canUnloadNow = module.DllCanUnloadNow;
  entry.getClassObject = module.DllGetClassObject;

  int unreadable = 0;
  const std::vector<std::string> files = Inputs(arguments);
  for (size_t i = skip; i < files.size(); ++i) {
    const std::string& file = files[i];
    std::printf("replay: %s\n", file.c_str());
    std::fflush(stdout);
    std::vector<uint8_t> bytes;
    if (!ReadFile(file, bytes)) {
      std::printf("unreadable: %s\n", file.c_str());
      ++unreadable;
      continue;
    }
    fuzzhost::RunHostPath(bytes.data(), bytes.size(), entry);
    std::printf("clean: %s\n", file.c_str());
    std::fflush(stdout);
  }
  std::printf("done: %lu inputs\n",
              static_cast<unsigned long>(files.size() > skip ? files.size() - skip : 0));
  std::fflush(stdout);
  return unreadable == 0 ? 0 : 1;
}
