// commands.h: d88edit's commands as one table: a row a command, holding
// its name, its help, the options it takes and the function that runs it.

#ifndef D88MUS_EDIT_COMMANDS_H_
#define D88MUS_EDIT_COMMANDS_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "edit/session.h"

namespace d88edit {

// A command's words: its arguments in order, its options' values by long
// name ("--format"), and whether --force (and fix's --dedupe) was given.
struct Args {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;
  bool force = false;
  bool dedupe = false;  // fix --dedupe
};

struct Command {
  const char* name;
  const char* help;  // what 'd88edit NAME --help' prints
  // The options it takes by long name, besides --force, --help and
  // --version; unused places are null.
  const char* options[6];
  // Runs the command with the words parsed; returns the exit status.
  int (*run)(Session& session, const std::string& cmd, const Args& args);

  bool allows(const std::string& option) const;
};

extern const Command kCommands[];
extern const size_t kCommandCount;

// The row named name, or null.
const Command* findCommand(const std::string& name);

}  // namespace d88edit

#endif  // D88MUS_EDIT_COMMANDS_H_
