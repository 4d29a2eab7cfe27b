// commands.h: d88edit's commands as one table: a row a command, holding
// all the program knows of it: its name, its arguments, its options (flag
// or value), its one-line summary, its help and the function that runs it.
// The program's help, each command's usage line and the option rules the
// command line is read by are all made from the rows.

#ifndef D88MUS_EDIT_COMMANDS_H_
#define D88MUS_EDIT_COMMANDS_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "edit/session.h"

namespace d88edit {

// A command's words: its arguments in order, its options' values by long
// name ("--format"), and the flags given by long name ("--force",
// "--dedupe").
struct Args {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

// One option of a command: its long name, the word its value is shown by
// (null for a flag), and whether the command needs it.
struct OptionUse {
  const char* name;   // "--format"
  const char* value;  // "2D|2DD|2HD"; null: a flag
  bool required;
};

struct Command {
  const char* name;
  const char* arguments;  // before the options in the usage line
  OptionUse options[6];   // in the usage line's order; unused: null name
  const char* trailing;   // arguments after the options ("FILE"), or ""
  bool writesOutputs;     // takes --force (shown in its usage line)
  const char* summary;    // its line in the program's help
  const char* help;       // what its --help says after its usage line
  // Runs the command with the words parsed; returns the exit status.
  int (*run)(Session& session, const std::string& cmd, const Args& args);

  // The option of this long name ("--format"), or null.
  const OptionUse* option(const std::string& flag) const;
  // "create OUT --format 2D|2DD|2HD [--name TEXT] [--fill BYTE]": the
  // synopsis, without --force.
  std::string synopsis() const;
  // The usage line and the help: what 'd88edit NAME --help' prints.
  std::string helpText() const;
};

extern const Command kCommands[];
extern const size_t kCommandCount;

// The row named name, or null.
const Command* findCommand(const std::string& name);

// The letters of the options that have one: -o, -d.
char letterOf(const std::string& name);

// The rules of every option of every row (and --force), for cli/options.h:
// one per long name.
const std::vector<cli::OptionRule>& optionRules();

// The program's list of commands, for its help: each synopsis and summary.
std::string commandList();

}  // namespace d88edit

#endif  // D88MUS_EDIT_COMMANDS_H_
