// main.cc: d88edit's command line: the program's help, the command word,
// the options by cli/options.h's rules, and the command's row of kCommands
// (edit/commands.h) run with a session of its own.
//
// Exit status: 0 done; 1 an image or file that cannot be read or written;
// 2 a usage error; 3 no such disk.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "d88mus/version.h"
#include "edit/commands.h"
#include "edit/session.h"

namespace d88edit {
namespace {

// The program's help: its usage, the rows' commands, then what holds for
// all of them.
std::string programHelp() {
  return std::string(
             "Usage: d88edit COMMAND [ARGUMENT]... [OPTION]...\n"
             "Create, split, join, repair, convert and patch D88 disk images.\n"
             "\n"
             "Commands:\n") +
         commandList() +
         "\n"
         "Options may stand before or after the arguments. BYTE is decimal or\n"
         "0xNN; a media M is 2D, 2DD, 2HD, 1D, 1DD or a BYTE; format and media\n"
         "words are taken in any case. -d N picks a disk, counted from 0\n"
         "(default 0). An existing output is replaced only with --force, which\n"
         "may stand anywhere, and never when it is a directory, device or\n"
         "socket; no output is ever an input, standard output included. -o -\n"
         "writes the output of create, fix, export and import to standard\n"
         "output. set and put replace the image's name with an edited copy (a\n"
         "hard link keeps the old bytes), keeping its mode and owner, one edit\n"
         "at a time. A failed read of an image fails the command, nothing\n"
         "written. SIGTERM, SIGINT and SIGHUP leave every file as it was. Images\n"
         "are read disk by disk: memory follows the largest disk, not the file\n"
         "(split holds no disk, fix the repaired disks of the whole image).\n"
         "\n"
         "  -h, --help     show this help (or a command's) and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "Exit status: 0 done; 1 an image or file that cannot be read or\n"
         "written; 2 a usage error; 3 no such disk in the image.\n";
}

// Parses words[from, end) for command by cli/options.h's rules; --help
// and --version win wherever they stand before "--". Gives nothing to go
// on, else the exit status (help and version print and give 0).
std::optional<int> parseArgs(const std::string& command, const std::vector<std::string>& words,
              size_t from, Args* args) {
  const Command* info = findCommand(command);
  const std::vector<cli::OptionRule>& rules = optionRules();
  std::vector<const char*> list;
  for (size_t i = from; i < words.size(); ++i) list.push_back(words[i].c_str());
  switch (cli::helpOrVersion(rules.data(), rules.size(), list.data(), list.size())) {
    case 'h':
      cli::print(stdout, "%s", info->helpText().c_str());
      return kExitOk;
    case 'V':
      cli::print(stdout, "%s %s\n", kProgram, D88MUS_VERSION);
      return kExitOk;
    default:
      break;
  }
  cli::OptionReader reader(rules.data(), rules.size(), list.data(), list.size());
  for (cli::Word w = reader.next(); w.kind != cli::WordKind::kEnd;
       w = reader.next()) {
    const std::string word = w.word;
    if (w.kind == cli::WordKind::kArgument) {
      args->positionals.push_back(word);
      continue;
    }
    if (w.kind == cli::WordKind::kUnknown && w.letter != 0) {
      return usage(command, "unknown option '" + word + "'");
    }
    const std::string name =
        w.option != nullptr ? std::string("--") + w.option->name : "";
    // --force is every command's; the rest are the row's.
    const bool known = name == "--force" || info->option(name) != nullptr;
    if (w.kind == cli::WordKind::kUnknown ||
        w.kind == cli::WordKind::kUnwantedValue || !known) {
      return usage(command, "unknown option '" + word + "' for " + command);
    }
    if (w.kind == cli::WordKind::kMissingValue) {
      return usage(command, "option '" + name + "' wants a value");
    }
    if (w.option->takesValue) {
      args->values[name] = w.value;
    } else {
      args->flags.insert(name);
    }
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // --force may stand before the command word too.
  bool leadingForce = false;
  size_t at = 0;
  while (at < words.size() && words[at] == "--force") {
    leadingForce = true;
    ++at;
  }
  if (at >= words.size()) return usage("", "no command given");
  const std::string& command = words[at];
  if (command == "-h" || command == "--help") {
    cli::print(stdout, "%s", programHelp().c_str());
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    cli::print(stdout, "%s %s\n", kProgram, D88MUS_VERSION);
    return kExitOk;
  }
  if (findCommand(command) == nullptr) {
    return usage("", "unknown command '" + command + "'");
  }
  Session session;
  session.readSeams();
  Args args;
  if (leadingForce) args.flags.insert("--force");
  if (const auto s = parseArgs(command, words, at + 1, &args)) return *s;
  return findCommand(command)->run(session, command, args);
}

}  // namespace
}  // namespace d88edit

int main(int argc, char** argv) {
  cli::guardStandardDescriptors();
  cli::setUpSignals();
  int status;
  try {
    status = d88edit::run(argc, argv);
  } catch (const std::bad_alloc&) {
    d88edit::say("%s", std::strerror(ENOMEM));
    status = d88edit::kExitFile;
  }
  const int streams = cli::finishStreams(d88edit::kProgram);
  return status == 0 && streams != 0 ? d88edit::kExitFile : status;
}
