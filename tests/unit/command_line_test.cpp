// The compressor's argument decoding, its banner and usage bytes, and the output names built from found names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "file_naming.h"

namespace novrek {
namespace {

// Checks how command words become conversion settings, how found file names become output names,
// and which bytes the banner and usage text consist of. Decode turns a list of words into the argc
// and argv form that the decoder takes, and returns its verdict together with the decoded
// arguments. The extension ties the parts together: the decoder produces it with its leading dot,
// and the output name is the name part with that string appended. A rejected command line is
// judged by the verdict alone.
struct Decoded {
  bool accepted;
  CompressorArguments arguments;
};

Decoded Decode(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  // The loop variable must be a reference: c_str() points into the caller's strings, and pointers
  // into per-iteration copies would dangle by the time the decoder reads them.
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  Decoded decoded;
  // The count leaves out the closing null pointer, as argc does in main.
  decoded.accepted = DecodeCompressorArguments(static_cast<int>(words.size()), argv.data(), decoded.arguments);
  return decoded;
}

TEST(CompressorArgumentsTest, TypeArgument) {
  const std::string ones_then_x = std::string(67, '1') + "x";                // the 'x' is the 68th: cut off
  const std::string x_at_67 = std::string(66, '1') + "x" + "1";              // the 'x' is the 67th: judged
  // Cut to 67 characters this is still more than one digit, so type 2 is allowed but not forced.
  const std::string long_twos = std::string(70, '2');
  struct Case {
    const char* name;
    std::string types;
    bool accepted;
    bool type1, type2, type3;
    // The type that a one-character argument forces, or 0 for none: "2" forces 2, while "11"
    // allows only type 1 yet leaves this at 0.
    int forced;
  } cases[] = {
      {"123", "123", true, true, true, true, 0},
      {"321 equals 123", "321", true, true, true, true, 0},
      {"single digit forces", "2", true, false, true, false, 2},
      {"1 forces", "1", true, true, false, false, 1},
      {"3 forces", "3", true, false, false, true, 3},
      {"repeated digit allows one type, forces none", "11", true, true, false, false, 0},
      {"13", "13", true, true, false, true, 0},
      {"124 rejected", "124", false, false, false, false, 0},
      {"0 rejected", "0", false, false, false, false, 0},
      {"4 rejected", "4", false, false, false, false, 0},
      {"letter rejected", "1a", false, false, false, false, 0},
      {"67 ones then x: cut before the x", ones_then_x, true, true, false, false, 0},
      {"x as the 67th character", x_at_67, false, false, false, false, 0},
      {"70 twos: cut to 67, nothing forced", long_twos, true, false, true, false, 0},
      {"empty rejected: it names no type", "", false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode({"novrek", c.types, "*.txt"});
    // A wrong verdict ends the whole test here, because the settings compared below have meaning
    // only for an accepted command line.
    ASSERT_EQ(d.accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(d.arguments.types.allowed.type1, c.type1);
    EXPECT_EQ(d.arguments.types.allowed.type2, c.type2);
    EXPECT_EQ(d.arguments.types.allowed.type3, c.type3);
    EXPECT_EQ(d.arguments.types.forced_type, c.forced);
    EXPECT_EQ(d.arguments.mask, "*.txt");
  }
}

// The program name counts as a word, so three is the least that is accepted: name, types and mask.
TEST(CompressorArgumentsTest, TooFewArguments) {
  EXPECT_FALSE(Decode({"novrek"}).accepted);
  EXPECT_FALSE(Decode({"novrek", "123"}).accepted);
  EXPECT_TRUE(Decode({"novrek", "123", "*"}).accepted);
}

TEST(CompressorArgumentsTest, OutputExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* extension;
  } cases[] = {
      {"default", {"novrek", "1", "*"}, ".nvx"},
      {"tx1", {"novrek", "1", "*", "tx1"}, ".tx1"},
      {"four characters keep three", {"novrek", "1", "*", "abcd"}, ".abc"},
      {"longer keeps three", {"novrek", "1", "*", "abcdefgh"}, ".abc"},
      {"one letter", {"novrek", "1", "*", "a"}, ".a"},
      {"a leading dot is kept after the added one", {"novrek", "1", "*", ".x"}, "..x"},
      {"empty gives a lone dot", {"novrek", "1", "*", ""}, "."},
      {"a fourth argument changes nothing", {"novrek", "1", "*", "tx1", "zzz"}, ".tx1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.words);
    ASSERT_TRUE(d.accepted);
    EXPECT_EQ(d.arguments.extension, c.extension);
  }
  // A null argument means none was given and yields the default whole, dot included. That differs
  // from an empty argument, which yields a lone dot in the table above.
  EXPECT_EQ(OutputExtension(nullptr, ".txt"), ".txt");
  EXPECT_EQ(OutputExtension("prn", ".txt"), ".prn");
}

// The name is cut at its last dot, so "a.b.c" keeps "a.b", but a dot in first place does not count
// and ".profile" stays whole. The extension brings its own dot, which is why "." turns "notes.txt"
// into "notes.".
TEST(FileNamingTest, NamePartAndOutputName) {
  struct Case {
    const char* found;
    const char* extension;
    const char* name_part;
    const char* output;
  } cases[] = {
      {"README.TXT", ".nvx", "README", "README.nvx"},
      {"README", ".txt", "README", "README.txt"},
      {"story.txt", ".tx1", "story", "story.tx1"},
      {"a.b.c", ".nvx", "a.b", "a.b.nvx"},
      {".profile", ".nvx", ".profile", ".profile.nvx"},
      {".hidden.txt", ".nvx", ".hidden", ".hidden.nvx"},
      {"a_long_file_name.text", ".nvx", "a_long_file_name", "a_long_file_name.nvx"},
      {"trailing.", ".nvx", "trailing", "trailing.nvx"},
      {"notes.txt", ".", "notes", "notes."},
      {"notes.txt", "..x", "notes", "notes..x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(NamePart(c.found), c.name_part);
    EXPECT_EQ(OutputName(c.found, c.extension), c.output);
  }
}

TEST(CompressorTextsTest, BannerAndUsageBytes) {
  std::string captured;
  // The console writes into the string, so both texts gather there in the order they are printed.
  Console console(&captured);
  PrintBanner(console, COMPRESSOR_TEXTS);
  PrintUsage(console, COMPRESSOR_TEXTS);
  // One comparison spans both texts, so a missing or extra newline where they meet fails as well.
  EXPECT_EQ(captured,
            "NOVREK Var.B\n"
            "Usage: NOVREK <type_of_conversion> <Mask> [Ext]\n"
            "type_of_conversion - <1,2,3,12,13,23,123>\n"
            "Ext - extension of resulting files (default=nvx)\n"
            "Examples: NOVREK 123 *.txt tx1\n"
            "          NOVREK 13 *.txt\n"
            "          NOVREK 2 *.txt tx\n");
}

}  // namespace
}  // namespace novrek
