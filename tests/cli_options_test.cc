// The command-line rules d88info and d88edit share (cli/options.h): the
// forms users type, accepted and refused, in the shapes of both programs.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// d88info's shape: letters that combine, one value option.
const cli::OptionRule kInfo[] = {
    {"disk", 'd', true},  {"summary", 's', false}, {"json", 0, false},
    {"all", 'a', false},  {"help", 'h', false},    {"version", 'V', false},
};
// d88edit's shape: value options only, one long flag.
const cli::OptionRule kEdit[] = {
    {"output", 'o', true}, {"disk", 'd', true}, {"name", 0, true},
    {"force", 0, false},
};

// The steps as text: "A:word" an argument, "O:name=value" (or "O:name") an
// option, "U:-x" / "U:--name" unknown, "M:name" missing value, "W:name"
// unwanted value.
std::vector<std::string> steps(const cli::OptionRule* rules, size_t count,
                               const std::vector<const char*>& words) {
  // The reader walks the words once, front to back, so a value taken by an option does not come
  // back as a word of its own: -d followed by -h gives the one step O:disk=-h.
  cli::OptionReader reader(rules, count, words.data(), words.size());
  std::vector<std::string> out;
  for (cli::Word w = reader.next(); w.kind != cli::WordKind::kEnd;
       w = reader.next()) {
    switch (w.kind) {
      case cli::WordKind::kArgument:
        out.push_back(std::string("A:") + w.word);
        break;
      case cli::WordKind::kOption:
        // A null value marks a flag and an empty one a value given as nothing, and the two must
        // stay apart: -s gives O:summary, while --disk= gives O:disk= with the sign kept.
        out.push_back(std::string("O:") + w.option->name +
                      (w.value != nullptr ? std::string("=") + w.value : ""));
        break;
      case cli::WordKind::kUnknown:
        // letter is non-zero for a short option and zero for a long one. The long name goes by
        // nameLength because it may stop before the word does: --disks=3 must give U:--disks.
        out.push_back(w.letter != 0 ? std::string("U:-") + w.letter
                                    : "U:--" + std::string(w.name, w.nameLength));
        // A refused word ends the list, so a case's want stops at the first error and says nothing
        // about the words after it.
        return out;
      case cli::WordKind::kMissingValue:
        out.push_back(std::string("M:") + w.option->name);
        return out;
      case cli::WordKind::kUnwantedValue:
        out.push_back(std::string("W:") + w.option->name);
        return out;
      // The loop condition has already stopped on kEnd, so this label is not reached.
      case cli::WordKind::kEnd:
        break;
    }
  }
  return out;
}

struct WordsCase {
  const char* name;
  bool edit;  // d88edit's options, else d88info's
  std::vector<const char*> words;
  std::vector<std::string> want;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// WordsCase; without it, a failure would show the case as raw bytes.
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class OptionWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(OptionWordsTest, StepsAsUsersMeanThem) {
  const WordsCase& tc = GetParam();
  // The rule count comes from sizeof on the array itself, so it follows when a rule is added; on a
  // pointer, such as steps receives, it would be wrong.
  const auto got = tc.edit ? steps(kEdit, sizeof kEdit / sizeof kEdit[0], tc.words)
                           : steps(kInfo, sizeof kInfo / sizeof kInfo[0], tc.words);
  EXPECT_EQ(got, tc.want);
}

// No name generator is given, so the tests are numbered and a case added in the middle renumbers
// those after it. In DoubleDashAsAValue, -- is taken as the value of -o, so options have not ended
// and -x is still refused as unknown.
INSTANTIATE_TEST_SUITE_P(
    Forms, OptionWordsTest,
    ::testing::Values(
        WordsCase{"ClusterWithValueAttached", false, {"-sd1", "x.d88"},
                  {"O:summary", "O:disk=1", "A:x.d88"}},
        WordsCase{"ClusterWithValueNext", false, {"-sd", "1"},
                  {"O:summary", "O:disk=1"}},
        WordsCase{"LongValueAfterEquals", false, {"--disk=2"}, {"O:disk=2"}},
        WordsCase{"LongValueNextWord", false, {"--disk", "2"}, {"O:disk=2"}},
        // "--disk= 0" as one word: the value is " 0", refused as a number.
        WordsCase{"LongEmptyValueKeepsItsSpace", false, {"--disk= 0"},
                  {"O:disk= 0"}},
        WordsCase{"LongEmptyValue", false, {"--disk=", "0"},
                  {"O:disk=", "A:0"}},
        // A value that looks like an option is the option's value.
        WordsCase{"ValueThatLooksLikeHelp", false, {"-d", "-h"}, {"O:disk=-h"}},
        WordsCase{"ValueThatLooksLikeVersion", true, {"--name", "-V"},
                  {"O:name=-V"}},
        WordsCase{"SignedValueAttached", false, {"-d+1"}, {"O:disk=+1"}},
        WordsCase{"NegativeValueNextWord", true, {"-d", "-1"}, {"O:disk=-1"}},
        WordsCase{"DashAloneIsAnArgument", true, {"-o", "-", "-"},
                  {"O:output=-", "A:-"}},
        WordsCase{"DoubleDashEndsOptions", false, {"--", "-s", "--"},
                  {"A:-s", "A:--"}},
        WordsCase{"DoubleDashAsAValue", true, {"-o", "--", "-x"},
                  {"O:output=--", "U:-x"}},
        WordsCase{"UnknownLetterInCluster", false, {"-sx"},
                  {"O:summary", "U:-x"}},
        WordsCase{"UnknownLongCutAtEquals", false, {"--disks=3"}, {"U:--disks"}},
        WordsCase{"NoAbbreviation", true, {"--out", "x"}, {"U:--out"}},
        WordsCase{"FlagGivenAValue", false, {"--summary=1"}, {"W:summary"}},
        WordsCase{"LongFlag", true, {"--force", "a"}, {"O:force", "A:a"}},
        WordsCase{"LongFlagGivenAValue", true, {"--force=yes"}, {"W:force"}},
        WordsCase{"ValueMissingAtTheEnd", true, {"in", "-o"},
                  {"A:in", "M:output"}},
        WordsCase{"LongValueMissingAtTheEnd", false, {"--disk"}, {"M:disk"}},
        WordsCase{"EmptyWordIsAnArgument", true, {""}, {"A:"}}));

struct HelpCase {
  const char* name;
  std::vector<const char*> words;
  // The letter helpOrVersion must return: 'h', 'V', or 0 when neither stands as an option of its
  // own.
  char want;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpOrVersionTest : public ::testing::TestWithParam<HelpCase> {};

// Runs with d88edit's rules, which hold neither help nor version, so the scan must know these two
// by itself, yet use the rules to skip the values of options such as -o and --name.
TEST_P(HelpOrVersionTest, FoundOnlyAsAnOptionOfItsOwn) {
  const HelpCase& tc = GetParam();
  EXPECT_EQ(cli::helpOrVersion(kEdit, sizeof kEdit / sizeof kEdit[0],
                               tc.words.data(), tc.words.size()),
            tc.want);
}

// The word -o-h holds both the option and its value, so the -h after it is a real one; after a
// bare -o, the -h is the value and the answer is 0. When both are asked for, the first wins: -V
// before -h gives 'V'.
INSTANTIATE_TEST_SUITE_P(
    Forms, HelpOrVersionTest,
    ::testing::Values(HelpCase{"Help", {"a", "--help"}, 'h'},
                      HelpCase{"ShortVersionFirst", {"-V", "-h"}, 'V'},
                      HelpCase{"ValueOfShortOption", {"-o", "-h"}, 0},
                      HelpCase{"ValueOfLongOption", {"--name", "--version"}, 0},
                      HelpCase{"AfterAValueAttached", {"-o-h", "-h"}, 'h'},
                      HelpCase{"AfterDoubleDash", {"--", "-h"}, 0},
                      HelpCase{"ValueOptionLast", {"a", "-o"}, 0},
                      HelpCase{"NotInACluster", {"-hx", "--helps"}, 0}));

// Shared by both number tests; value is compared only when ok is true.
struct NumberCase {
  const char* text;
  bool ok;
  unsigned long value;
};

TEST(ParseNumberTest, DigitsOnlyUpToTheMaximum) {
  // The limit is on the value, not on the number of digits: 0000000000001 is taken as 1, while the
  // long run of nines, too large for 64 bits, must be refused instead of wrapping.
  const NumberCase cases[] = {
      {"0", true, 0},          {"7", true, 7},
      {"1000000", true, 1000000}, {"0000000000001", true, 1},
      {"1000001", false, 0},   {"99999999999999999999999", false, 0},
      {"", false, 0},          {"+1", false, 0},
      {"-1", false, 0},        {" 0", false, 0},
      {"0 ", false, 0},        {"1e3", false, 0},
      {"0x10", false, 0},
  };
  for (const NumberCase& c : cases) {
    // A refused text must leave the caller's variable as it was, so 12345 is expected back.
    unsigned long value = 12345;
    EXPECT_EQ(cli::parseNumber(c.text, 1000000, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
  }
  unsigned long value = 0;
  EXPECT_FALSE(cli::parseNumber(nullptr, 10, &value));
}

TEST(ParseByteTest, DecimalOrHex) {
  // Decimal text is held to a length as well as a range: 007 is taken, but 0255 is refused
  // although its value would fit in a byte.
  const NumberCase cases[] = {
      {"0", true, 0},      {"255", true, 255}, {"0xE5", true, 0xE5},
      {"0Xe5", true, 0xE5}, {"0x7", true, 7},  {"007", true, 7},
      {"256", false, 0},   {"0255", false, 0}, {"0x", false, 0},
      {"0x100", false, 0}, {"0xg1", false, 0}, {"x10", false, 0},
      {"", false, 0},      {"-1", false, 0},   {"+1", false, 0},
  };
  for (const NumberCase& c : cases) {
    // 99 must survive a refused text. No accepted case has that value, so a missing write would
    // show as well.
    uint8_t value = 99;
    EXPECT_EQ(cli::parseByte(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text;
  }
}

}  // namespace
