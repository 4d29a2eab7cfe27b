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

constexpr char kProgramHelp[] =
    "Usage: d88edit COMMAND [ARGUMENT]... [OPTION]...\n"
    "Create, split, join, repair, convert and patch D88 disk images.\n"
    "\n"
    "Commands:\n"
    "  create OUT --format 2D|2DD|2HD [--name TEXT] [--fill BYTE]\n"
    "                       a blank formatted disk\n"
    "  split IMAGE [-o DIR]  one image per disk, DIR/STEM.NN.d88\n"
    "  join OUT IMAGE...     every disk of each image, in order, into one\n"
    "  fix IMAGE -o OUT      the image as it most plausibly is, written clean\n"
    "  set IMAGE [-d N] [--name TEXT] [--protect on|off] [--media M]\n"
    "                       changes header fields in place\n"
    "  export IMAGE [-d N] -o RAW [--format F] [--fill BYTE]\n"
    "                       a plain sector image\n"
    "  import RAW -o OUT --format F [--name TEXT]\n"
    "                       a one-disk image of a plain sector image\n"
    "  put IMAGE [-d N] --track T --sector R [--range FIRST-LAST] FILE\n"
    "                       writes FILE into consecutive sectors, in place\n"
    "\n"
    "Options may stand before or after the arguments. BYTE is decimal or\n"
    "0xNN; a media M is 2D, 2DD, 2HD, 1D, 1DD or a BYTE. -d N picks a disk,\n"
    "counted from 0 (default 0). An existing output is replaced only with\n"
    "--force, which may stand anywhere, and never when it is a directory,\n"
    "device or socket; no output is ever an input. -o - writes the output\n"
    "of create, fix, export and import to standard output. set and put\n"
    "replace the image's name with an edited copy (a hard link keeps the old\n"
    "bytes), keeping its mode and owner, one edit at a time. Images are read\n"
    "disk by disk: memory follows the largest disk, not the file (fix holds\n"
    "the repaired disks of the whole image).\n"
    "\n"
    "  -h, --help     show this help (or a command's) and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 an image or file that cannot be read or\n"
    "written; 2 a usage error; 3 no such disk in the image.\n";

// Every option of every command; a command's row says which it takes.
const cli::OptionRule kOptionRules[] = {
    {"output", 'o', true}, {"disk", 'd', true},    {"format", 0, true},
    {"name", 0, true},     {"fill", 0, true},      {"protect", 0, true},
    {"media", 0, true},    {"track", 0, true},     {"sector", 0, true},
    {"range", 0, true},    {"force", 0, false},    {"dedupe", 0, false},
};
constexpr size_t kOptionRuleCount = sizeof kOptionRules / sizeof kOptionRules[0];

// Parses words[from, end) for command by cli/options.h's rules; --help
// and --version win wherever they stand before "--". Gives nothing to go
// on, else the exit status (help and version print and give 0).
std::optional<int> parseArgs(const std::string& command, const std::vector<std::string>& words,
              size_t from, Args* args) {
  const Command* info = findCommand(command);
  std::vector<const char*> list;
  for (size_t i = from; i < words.size(); ++i) list.push_back(words[i].c_str());
  switch (cli::helpOrVersion(kOptionRules, kOptionRuleCount, list.data(),
                             list.size())) {
    case 'h':
      cli::print(stdout, "%s", info->help);
      return kExitOk;
    case 'V':
      cli::print(stdout, "%s %s\n", kProgram, D88MUS_VERSION);
      return kExitOk;
    default:
      break;
  }
  cli::OptionReader reader(kOptionRules, kOptionRuleCount, list.data(),
                           list.size());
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
    if (w.kind == cli::WordKind::kOption && name == "--force") {
      args->force = true;
      continue;
    }
    if (w.kind == cli::WordKind::kOption && name == "--dedupe" &&
        info->allows(name)) {
      args->dedupe = true;
      continue;
    }
    if (w.kind == cli::WordKind::kUnknown ||
        w.kind == cli::WordKind::kUnwantedValue || !info->allows(name)) {
      return usage(command, "unknown option '" + word + "' for " + command);
    }
    if (w.kind == cli::WordKind::kMissingValue) {
      return usage(command, "option '" + name + "' wants a value");
    }
    args->values[name] = w.value;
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
    cli::print(stdout, "%s", kProgramHelp);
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
  args.force = leadingForce;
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
