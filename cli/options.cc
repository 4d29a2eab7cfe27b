// cli/options.cc: the command-line rules of cli/options.h.

#include "cli/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

namespace cli {

// Turns command-line words into a sequence of options and arguments, checks number values and
// writes messages. OptionReader::next walks the words once, keeping its place in at_ and, inside a
// cluster of letters, in cluster_. The Word it returns points into the caller's rule table and
// words, so both must outlive it. helpOrVersion makes a separate pass that leaves no state behind.
// Bad input comes back as a WordKind or false; only say, vsay and usage write, all to standard
// error.
void vsay(const char* program, const char* format, va_list args) {
  print(stderr, "%s: ", program);
  vprint(stderr, format, args);
  print(stderr, "\n");
}

void say(const char* program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsay(program, format, args);
  va_end(args);
}

// hint is printed exactly as given, so it must bring its own final newline.
int usage(const char* program, const char* what, const char* hint) {
  print(stderr, "%s: %s\n%s", program, what, hint);
  return kExitUsage;
}

const OptionRule* OptionReader::byLetter(char letter) const {
  for (size_t i = 0; i < ruleCount_; ++i) {
    if (rules_[i].letter != 0 && rules_[i].letter == letter) return &rules_[i];
  }
  return nullptr;
}

const OptionRule* OptionReader::byName(const char* name, size_t length) const {
  for (size_t i = 0; i < ruleCount_; ++i) {
    // The lengths are compared first because name may run on into "=value" with no terminator;
    // equal lengths also keep memcmp inside both strings. "--dis" does not match "disk".
    if (std::strlen(rules_[i].name) == length &&
        std::memcmp(rules_[i].name, name, length) == 0) {
      return &rules_[i];
    }
  }
  return nullptr;
}

Word OptionReader::next() {
  Word w;
  // A null or used-up cluster_ means a new word is due. For "-sa" the first call returns s and
  // leaves cluster_ at "a", the second returns a, and the third comes in here.
  if (cluster_ == nullptr || *cluster_ == '\0') {
    cluster_ = nullptr;
    for (;;) {
      if (at_ >= count_) return w;
      const char* arg = words_[at_++];
      // endOfOptions_ is tested before "--" is looked for, so a second "--" is returned as an
      // argument.
      if (endOfOptions_ || arg[0] != '-' || arg[1] == '\0') {
        w.kind = WordKind::kArgument;
        w.word = arg;
        return w;
      }
      if (std::strcmp(arg, "--") == 0) {
        endOfOptions_ = true;
        continue;
      }
      w.word = arg;
      if (arg[1] == '-') {
        const char* name = arg + 2;
        const char* eq = std::strchr(name, '=');
        const size_t length = eq != nullptr ? static_cast<size_t>(eq - name)
                                            : std::strlen(name);
        w.option = byName(name, length);
        if (w.option == nullptr) {
          w.kind = WordKind::kUnknown;
          w.name = name;
          w.nameLength = length;
          return w;
        }
        if (!w.option->takesValue) {
          w.kind = eq != nullptr ? WordKind::kUnwantedValue : WordKind::kOption;
          return w;
        }
        // "--disk=" gives an empty value, not a missing one; only "--disk" as the last word leaves
        // value null.
        w.value = eq != nullptr ? eq + 1 : at_ < count_ ? words_[at_++] : nullptr;
        w.kind = w.value != nullptr ? WordKind::kOption : WordKind::kMissingValue;
        return w;
      }
      cluster_ = arg + 1;
      clusterWord_ = arg;
      break;
    }
  }
  // A letter of a cluster; a letter that takes a value takes the rest of
  // the word, or the next word when the rest is empty.
  w.word = clusterWord_;
  const char letter = *cluster_++;
  w.option = byLetter(letter);
  if (w.option == nullptr) {
    w.kind = WordKind::kUnknown;
    w.letter = letter;
    cluster_ = nullptr;
    return w;
  }
  if (w.option->takesValue) {
    // An '=' is not skipped here: "-d=3" gives the value "=3".
    w.value = *cluster_ != '\0' ? cluster_ : at_ < count_ ? words_[at_++] : nullptr;
    // The rest of the word was the value; left in place, the "3" of "-d3" would be read next as a
    // letter.
    cluster_ = nullptr;
    w.kind = w.value != nullptr ? WordKind::kOption : WordKind::kMissingValue;
    return w;
  }
  w.kind = WordKind::kOption;
  return w;
}

char helpOrVersion(const OptionRule* rules, size_t ruleCount,
                   const char* const* words, size_t count) {
  for (size_t i = 0; i < count && std::strcmp(words[i], "--") != 0; ++i) {
    const char* word = words[i];
    bool takesNext = false;
    for (size_t k = 0; k < ruleCount && !takesNext; ++k) {
      if (!rules[k].takesValue || word[0] != '-') continue;
      // Only the bare forms "--disk" and "-d" claim the next word; "--disk=2" and "-d3" carry
      // their value themselves.
      takesNext = (word[1] == '-' && std::strcmp(word + 2, rules[k].name) == 0) ||
                  (rules[k].letter != 0 && word[1] == rules[k].letter &&
                   word[2] == '\0');
    }
    // Stepping over the value here also hides a "--" from the loop's test, so in "-d -- -h" the -h
    // still counts, as it does in next.
    if (takesNext && i + 1 < count) {
      ++i;
      continue;
    }
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) return 'h';
    if (std::strcmp(word, "-V") == 0 || std::strcmp(word, "--version") == 0) {
      return 'V';
    }
  }
  return 0;
}

// Leading zeros are accepted. With max 255, "256" passes 2 and 25, then fails at 256.
bool parseNumber(const char* text, unsigned long max, unsigned long* out) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10u + static_cast<unsigned long>(*p - '0');
    if (value > max) return false;  // also keeps the sum from overflowing
  }
  *out = value;
  return true;
}

bool parseByte(const char* text, uint8_t* out) {
  if (text == nullptr || *text == '\0') return false;
  // A bare "0x" is not taken as hex, so it fails below at the x as a bad decimal digit.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                   text[2] != '\0';
  const char* digits = hex ? text + 2 : text;
  const size_t length = std::strlen(digits);
  // The length limit holds value to 999 or 0xFF, so the sum cannot overflow and only a decimal can
  // exceed 255. Leading zeros count: "007" is 7, "0007" is refused.
  if (length == 0 || length > (hex ? 2u : 3u)) return false;
  unsigned value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    const char ch = *p;
    unsigned d;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (hex && ch >= 'a' && ch <= 'f') {
      d = static_cast<unsigned>(ch - 'a' + 10);
    } else if (hex && ch >= 'A' && ch <= 'F') {
      d = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return false;
    }
    value = value * (hex ? 16u : 10u) + d;
  }
  if (value > 255) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

}  // namespace cli
