/*
 * Declares the command line to CLI11 and turns the way the parse ended into an exit status. Flags
 * and names are bound by reference to the options being returned, so parsing fills them directly.
 * Help, version and error texts are printed here, and a parse that succeeds leaves exitStatus
 * empty, which tells the caller to go on.
 */
#include "avirepair/options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "avi_version.h"

namespace avirepair {

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  CLI::App app(
      "Writes OUT, a playable copy of the damaged AVI file IN: the chunks that are whole, in "
      "their order, behind IN's own header list, with the lengths and indexes rebuilt from "
      "them. IN is never written.",
      "avirepair");
  // "/path" is a file on every target, never a Windows-style option.
  app.allow_windows_style_options(false);
  app.add_flag("--force", options.force, "Replace OUT when it exists");
  app.add_flag("--dry-run", options.dryRun,
               "Print the plan (what is kept, what is cut and why) and write nothing");
  app.add_flag("--json", options.json, "One JSON document on standard output");
  // Positional arguments are filled in the order they are added, so IN has to be added before OUT.
  app.add_option("IN", options.input, "The damaged file")->required();
  app.add_option("OUT", options.output, "The repaired copy to write")->required();
  app.set_version_flag("--version", "avirepair " AVI_VERSION, "Show the version and exit");
  app.footer(
      "The copy is written beside OUT under a temporary name and renamed to OUT once it is\n"
      "complete and flushed; on any failure no OUT is left.\n"
      "Exit status: 0 repaired (or nothing to repair: a clean copy is still written),\n"
      "1 nothing playable could be recovered, 2 usage error or a file that cannot be read or\n"
      "written.");

  std::vector<const char*> argv;
  // The pointers borrow the strings in args, which must stay unchanged until the parse is over.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // Help and version arrive as exceptions derived from ParseError, so their handlers come first;
  // behind it, both would be reported as usage errors with status 2.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    parsed.exitStatus = 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    parsed.exitStatus = 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "avirepair: " << error.what() << " (see avirepair --help)\n";
    parsed.exitStatus = 2;
  }
  return parsed;
}

}  // namespace avirepair
