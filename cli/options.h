// cli/options.h: the command line of d88info and d88edit: their exit
// statuses, their "program: message" lines, the words of their options and
// the numbers users type as option values.
//
// The same rules for both programs: an option is a long name ("--disk",
// with its value after '=' or as the next word) or a letter ("-d", with its
// value as the rest of the word or the next word; letters without a value
// may be combined, "-sa"); "--" ends the options; "-" alone is an argument.
// The value of an option is always the option's, whatever it looks like
// ("-d -h" gives -d the value "-h"), so a value is never taken for an option.
// A number is decimal digits only: no sign, no space, no empty text.
//
// C and POSIX calls only, no allocation (as cli/cli.h). d88mus has a command
// line of its own and uses none of this.

#ifndef D88MUS_CLI_OPTIONS_H_
#define D88MUS_CLI_OPTIONS_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace cli {

// The exit statuses of d88info and d88edit.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file that cannot be read or written
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchDisk = 3;

// Writes "<program>: <message>\n" on standard error (cli::print's
// bookkeeping).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(const char* program, const char* format, ...);
void vsay(const char* program, const char* format, va_list args);

// A usage error: "<program>: <what>\n" and then hint (the usage line, or
// where help is) on standard error. Returns kExitUsage.
int usage(const char* program, const char* what, const char* hint);

// One option a program knows.
struct OptionRule {
  const char* name;  // the long name without its dashes, "disk"
  char letter;       // 0: none
  bool takesValue;
};

// What one step through the words found.
enum class WordKind {
  kArgument,      // word: an argument (not an option)
  kOption,        // option, with value when it takes one
  kUnknown,       // word is no known option; letter is the unknown
                  // letter of a cluster, 0 for a long option (name is then
                  // the long name as written, up to any '=')
  kMissingValue,  // option takes a value and the words ended
  kUnwantedValue, // option takes no value, but "--name=..." gave one
  kEnd,           // no more words
};

struct Word {
  WordKind kind = WordKind::kEnd;
  const OptionRule* option = nullptr;
  const char* value = nullptr;  // kOption with a value: its text
  const char* word = nullptr;   // the whole word the step read first
  char letter = 0;              // kUnknown in a cluster
  const char* name = nullptr;   // kUnknown long: the name's first byte
  size_t nameLength = 0;        //   and its length
};

// Steps through words[0, count) by the rules above.
class OptionReader {
 public:
  OptionReader(const OptionRule* rules, size_t ruleCount,
               const char* const* words, size_t count)
      : rules_(rules), ruleCount_(ruleCount), words_(words), count_(count) {}

  // The next argument or option; after an error the caller stops.
  Word next();

 private:
  const OptionRule* byLetter(char letter) const;
  const OptionRule* byName(const char* name, size_t length) const;

  const OptionRule* rules_;
  size_t ruleCount_;
  const char* const* words_;
  size_t count_;
  size_t at_ = 0;
  const char* cluster_ = nullptr;  // the rest of a cluster of letters
  const char* clusterWord_ = nullptr;
  bool endOfOptions_ = false;
};

// Whether -h/--help or -V/--version is among words[0, count) before "--"
// as an option of its own (never as another option's value): 'h', 'V' or
// 0 for the first found. rules are the options that take values.
char helpOrVersion(const OptionRule* rules, size_t ruleCount,
                   const char* const* words, size_t count);

// A decimal number from 0 to max: digits only. False (out untouched) for
// anything else, or a value above max.
bool parseNumber(const char* text, unsigned long max, unsigned long* out);

// A byte: decimal 0-255 (at most three digits) or 0xNN (one or two hex
// digits, x or X).
bool parseByte(const char* text, uint8_t* out);

}  // namespace cli

#endif  // D88MUS_CLI_OPTIONS_H_
