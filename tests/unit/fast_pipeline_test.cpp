// novrekf's pipeline against novrek's layers: the 'z' rule where they differ, equal bodies elsewhere, and the
// block reads that follow from each pull order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_io.h"
#include "console.h"
#include "memory_stream.h"
#include "ngram_dictionary.h"
#include "in_memory_codec.h"
#include "compressor_chain.h"
#include "scripted_io.h"
#include "spacing_restorer.h"

namespace novrek {
namespace {


// Runs the same texts through the fast and the layered chain and compares bodies, block reads and
// progress output. Convert sets up a fresh source, reader, writer and display, runs the given
// transform, and returns all three results. The bodies must agree except where a capital stands
// directly before a 'z', which only the layered chain marks. Read counts may differ, because the
// chains pull past the end of input a different number of times. The last tests reuse one reader
// and writer for several files, then compare both chains on seeded random texts.
struct Conversion {
  std::vector<int> body;
  std::vector<std::ptrdiff_t> reads;
  std::string console;
};

Conversion Convert(BodyTransform transform, const std::string& input, ConversionType type) {
  Conversion result;
  Console console(&result.console);
  // Rounding down fixes the percentages that the tests expect, such as 49 for 24576 of 49452
  // bytes.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  testing::ScriptedSource source(input);
  BlockReader reader;
  // The total size is what the display measures its percentage against, so it must be the full
  // input length.
  reader.Reset(&source, &display, static_cast<int64_t>(input.size()));
  std::vector<uint8_t> body;
  MemorySink sink(body);
  BlockWriter writer;
  writer.Reset(&sink);
  transform(reader, writer, type);
  // Must come before the body is copied, or bytes still held in the writer's block would be
  // missing from the result.
  writer.Flush();
  result.body.assign(body.begin(), body.end());
  // The source is local and not used again, so its record of read results is moved out instead of
  // copied.
  result.reads = std::move(source.reads);
  return result;
}

std::vector<int> FastBody(const std::string& input, ConversionType type) {
  return Convert(FAST_CHAIN.body, input, type).body;
}
std::vector<int> LayeredBody(const std::string& input, ConversionType type) {
  return Convert(LAYERED_CHAIN.body, input, type).body;
}

// Takes a body back to text with the same type it was written in, since the type decides which
// spaces were added and have to go.
std::string Restore(const std::vector<int>& body, ConversionType type) {
  std::vector<uint8_t> bytes(body.begin(), body.end());
  std::vector<uint8_t> text = testing::RestoreInMemory(bytes.data(), bytes.size(), type);
  return std::string(text.begin(), text.end());
}

int DisplayCount(const std::string& console) {
  int count = 0;
  // Each search resumes one byte past the last hit, so an occurrence is counted once and the loop
  // ends when none is left.
  for (std::size_t at = console.find(PROGRESS_SUFFIX); at != std::string::npos;
       at = console.find(PROGRESS_SUFFIX, at + 1))
    ++count;
  return count;
}

// The fast chain marks a capital only before 'a' to 'y'. "Xz" therefore stays 88, 122 there, while
// the layers write 12, 120, 122. In "Zoo" the letter after the capital is an 'o', so both chains
// write 12, 122.
TEST(FastPipelineTest, CapitalBeforeZStaysUnmarked) {
  struct Case {
    const char* name;
    std::string input;
    ConversionType type;
    std::vector<int> fast, layered;
  } cases[] = {
      {"Xz", "Xz", NoSpacing, {88, 122}, {12, 120, 122}},
      {"Zz", "Zz", NoSpacing, {90, 122}, {12, 122, 122}},
      {"Az", "Az", NoSpacing, {65, 122}, {12, 97, 122}},
      {"Ozone", "Ozone", NoSpacing, {79, 122, 207, 101}, {12, 111, 122, 207, 101}},
      {"Ozone. LF Zoo (o after Z is marked in both), type 2", "Ozone.\nZoo", LineAndPunctuationSpacing,
       {79, 122, 207, 101, 32, 46, 10, 32, 12, 122, 111, 111}, {12, 111, 122, 207, 101, 32, 46, 10, 32, 12, 122, 111, 111}},
      {"Ozone. LF Zoo, type 3", "Ozone.\nZoo", LineSpacing, {79, 122, 207, 101, 46, 10, 32, 12, 122, 111, 111},
       {12, 111, 122, 207, 101, 46, 10, 32, 12, 122, 111, 111}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FastBody(c.input, c.type), c.fast);
    EXPECT_EQ(LayeredBody(c.input, c.type), c.layered);
    // Either form restores to the text.
    EXPECT_EQ(Restore(c.fast, c.type), c.input);
    // Restoring works for both because an unmarked capital is a plain byte to the expander, while
    // a mark takes 32 from the next one: 88 stays 'X', and 12, 120 also gives 'X'.
    EXPECT_EQ(Restore(c.layered, c.type), c.input);
  }
}

// The escapes case gives its length explicitly because its text begins with a zero byte, at which
// a plain C string would end.
TEST(FastPipelineTest, SameBodiesAsTheLayers) {
  struct Case {
    const char* name;
    std::string input;
    ConversionType type;
    std::vector<int> expected;
  } cases[] = {
      {"X y is marked", "Xy", NoSpacing, {12, 120, 121}},
      {"A b", "Ab", NoSpacing, {12, 150}},
      {"capital last", "A", NoSpacing, {65}},
      {"two capitals", "AB", NoSpacing, {65, 66}},
      {"escapes", std::string("\x00\x0b\x0c\x1f\x7f\xff", 6), NoSpacing, {11, 0, 11, 11, 11, 12, 11, 31, 11, 127, 11, 255}},
      {"tab LF CR pass", "\t\n\r", NoSpacing, {9, 10, 13}},
      {"CR LF", "\r\n", NoSpacing, {31}},
      {"tab CR LF", "\t\r\n", NoSpacing, {9, 31}},
      {"a CR LF", "a\r\n", NoSpacing, {97, 31}},
      {"the than that with", "the than that with", NoSpacing, {30, 32, 8, 32, 15, 32, 16}},
      {"them", "them", NoSpacing, {30, 109}},
      {"the end", "the end", NoSpacing, {30, 32, 205, 100}},
      {"abc", "abc", NoSpacing, {150, 99}},
      {"ab space", "ab ", NoSpacing, {150, 32}},
      {"a space b", "a b", NoSpacing, {97, 32, 98}},
      {"ability", "ability", NoSpacing, {150, 194, 142}},
      {"other", "other", NoSpacing, {111, 14}},
      {"zebra", "zebra", NoSpacing, {122, 101, 98, 148}},
      {"questions", "questions", NoSpacing, {246, 139, 137, 115}},
      {"xment carries three letters", "xment", NoSpacing, {120, 5}},
      {"x, y. type 2", "x, y.", LineAndPunctuationSpacing, {120, 32, 44, 32, 121, 32, 46}},
      {"x, y. type 1", "x, y.", NoSpacing, {120, 44, 32, 121, 46}},
      {"x, y. type 3", "x, y.", LineSpacing, {120, 44, 32, 121, 46}},
      {"line next line, type 3", "line\n next\nline", LineSpacing,
       {187, 169, 10, 32, 32, 169, 120, 116, 10, 32, 187, 169}},
      {"line next line, type 1", "line\n next\nline", NoSpacing, {187, 169, 10, 32, 169, 120, 116, 10, 187, 169}},
      {"LF A, type 2", "\nA", LineAndPunctuationSpacing, {10, 32, 65}},
      {"full stop LF, type 2", ".\n", LineAndPunctuationSpacing, {32, 46, 10}},
      {"Yes, it is. Over, type 2", "Yes, it is.\r\nOver", LineAndPunctuationSpacing,
       {12, 175, 115, 32, 44, 32, 237, 32, 231, 32, 46, 31, 32, 12, 18}},
      {"The man CR LF, type 3", "The man\r\n", LineSpacing, {12, 30, 32, 22, 31}},
      {"empty", "", LineAndPunctuationSpacing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each chain is held against the written list, not against the other, so an error common to
    // both still shows.
    EXPECT_EQ(FastBody(c.input, c.type), c.expected);
    EXPECT_EQ(LayeredBody(c.input, c.type), c.expected);
  }
}

TEST(FastPipelineTest, EveryEntryAloneCapitalisedAndBeforeASpace) {
  for (int i = 0; i < LINE_BREAK_ENTRY; ++i) {
    const std::string text(NgramDictionary[i].begin(), NgramDictionary[i].begin() + EntryLength(i));
    SCOPED_TRACE("entry " + std::to_string(i) + " \"" + text + "\"");
    const int code = EntryCode[i];
    EXPECT_EQ(FastBody(text, NoSpacing), (std::vector<int>{code}));
    EXPECT_EQ(FastBody(text + " ", NoSpacing), (std::vector<int>{code, 32}));
    // A letter straight after the entry keeps the matcher inside a word. Here only agreement
    // between the chains is asked for, not a fixed body.
    EXPECT_EQ(FastBody(text + "s", NoSpacing), LayeredBody(text + "s", NoSpacing));
    std::string capitalised = text;
    capitalised[0] = static_cast<char>(capitalised[0] - 32);
    // No entry contains a 'z', so the rule that separates the chains never applies and the fast
    // one marks each capital too.
    EXPECT_EQ(FastBody(capitalised, NoSpacing), (std::vector<int>{12, code}));
  }
}

// The first number in each list is the bytes delivered, and each 0 is a further read that found
// the input at its end. The end is not remembered, so every later pull costs another read: for CR
// LF the fast chain makes one and the layers make two.
TEST(FastPipelineTest, BlockReadsFollowThePullOrder) {
  struct Case {
    const char* name;
    std::string input;
    ConversionType type;
    std::vector<std::ptrdiff_t> fast_reads, layered_reads;
  } cases[] = {
      {"a", "a", NoSpacing, {1, 0, 0}, {1, 0, 0}},
      {"CR LF", "\r\n", NoSpacing, {2, 0}, {2, 0, 0}},
      {"a b", "a b", NoSpacing, {3, 0, 0}, {3, 0, 0, 0, 0}},
      {"empty", "", NoSpacing, {0}, {0}},
      {"ability", "ability", NoSpacing, {7, 0, 0}, {7, 0, 0}},
      {"a b, type 2", "a b", LineAndPunctuationSpacing, {3, 0, 0}, {3, 0, 0, 0, 0}},
      {"CR LF, type 3", "\r\n", LineSpacing, {2, 0}, {2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion fast = Convert(FAST_CHAIN.body, c.input, c.type);
    Conversion layered = Convert(LAYERED_CHAIN.body, c.input, c.type);
    EXPECT_EQ(fast.reads, c.fast_reads);
    // Empty reads redraw the display too, so the number of displays equals the length of the read
    // list.
    EXPECT_EQ(layered.reads, c.layered_reads);
    // One progress display per block read, each showing the final percentage here.
    EXPECT_EQ(DisplayCount(fast.console), static_cast<int>(c.fast_reads.size()));
    EXPECT_EQ(DisplayCount(layered.console), static_cast<int>(c.layered_reads.size()));
    // The extra empty reads must not change what is written.
    EXPECT_EQ(fast.body, layered.body);
  }
  // The exact console bytes for CR LF: two displays in novrekf, three in novrek.
  EXPECT_EQ(Convert(FAST_CHAIN.body, "\r\n", NoSpacing).console, "100%\b\b\b\b100%\b\b\b\b");
  EXPECT_EQ(Convert(LAYERED_CHAIN.body, "\r\n", NoSpacing).console, "100%\b\b\b\b100%\b\b\b\b100%\b\b\b\b");
}

TEST(FastPipelineTest, CapitalsAcrossBlockBoundaries) {
  // 2 x 24576 + 300 bytes of spaces; "Qu" straddles the first boundary and "The" the second.
  const std::size_t size = 2 * BLOCK_SIZE + 300;
  std::string input(size, ' ');
  // The 'Q' is the last byte of its block, so whether to mark it is known only after the next
  // block has been read.
  input[BLOCK_SIZE - 1] = 'Q';
  input[BLOCK_SIZE] = 'u';
  input[2 * BLOCK_SIZE - 1] = 'T';
  input[2 * BLOCK_SIZE] = 'h';
  input[2 * BLOCK_SIZE + 1] = 'e';
  // Positions 0 to 24574, all ahead of the 'Q'.
  std::vector<int> expected(BLOCK_SIZE - 1, ' ');
  expected.insert(expected.end(), {12, 246});  // marked capital, then the pair "qu"
  // The spaces between the two words, positions 24577 to 49150, which makes 24574 of them.
  expected.insert(expected.end(), 2 * BLOCK_SIZE - 1 - (BLOCK_SIZE + 1), ' ');
  expected.insert(expected.end(), {12, 30});  // marked capital, then the triple "the"
  // The remaining 298 spaces. The body is 49451 bytes, one fewer than the input, because "The"
  // shrinks from three bytes to two while "Qu" stays at two.
  expected.insert(expected.end(), size - (2 * BLOCK_SIZE + 2), ' ');

  Conversion fast = Convert(FAST_CHAIN.body, input, NoSpacing);
  Conversion layered = Convert(LAYERED_CHAIN.body, input, NoSpacing);
  EXPECT_EQ(fast.body, expected);
  EXPECT_EQ(layered.body, expected);
  EXPECT_EQ(fast.reads, (std::vector<std::ptrdiff_t>{24576, 24576, 300, 0, 0}));
  // novrek drains a full window of spaces with one empty read per carried character.
  EXPECT_EQ(layered.reads, (std::vector<std::ptrdiff_t>{24576, 24576, 300, 0, 0, 0, 0}));
  // Each display is eight bytes, a percentage padded to three places, the sign and four
  // backspaces, so 24 bytes cover the three reads that deliver data.
  EXPECT_EQ(fast.console.substr(0, 24), " 49%\b\b\b\b 99%\b\b\b\b100%\b\b\b\b") << "49152 of 49452 bytes truncates to 99";
}

TEST(FastPipelineTest, EachFileIsBoundAfresh) {
  // One reader and one writer for several files in turn, as in the file loop; state must not carry over.
  struct File {
    std::string input;
    ConversionType type;
    std::vector<int> expected;
  } files[] = {
      {"a.\n", LineAndPunctuationSpacing, {97, 32, 46, 10}},  // ends with a line feed pending
      {"x.", LineSpacing, {120, 46}},                         // no line-start space, no punctuation space
      {"x.\nb", NoSpacing, {120, 46, 10, 98}},
      {"A", NoSpacing, {65}},
      {"x.\nb", LineSpacing, {120, 46, 10, 32, 98}},
      {"th", LineAndPunctuationSpacing, {185}},
      {"x.\nb", LineAndPunctuationSpacing, {120, 32, 46, 10, 32, 98}},
  };
  // The order of the files makes leftovers visible. A line feed still pending from "a.\n" would
  // put a space before the "x" of the next file, and a type 2 setting kept from it would put one
  // before the full stop.
  for (BodyTransform transform : {FAST_CHAIN.body, LAYERED_CHAIN.body}) {
    SCOPED_TRACE(transform == FAST_CHAIN.body ? "novrekf" : "novrek");
    // Both live outside the file loop on purpose; only the Reset calls below separate one file
    // from the next.
    BlockReader reader;
    BlockWriter writer;
    for (const File& file : files) {
      SCOPED_TRACE(file.input);
      MemorySource source(reinterpret_cast<const uint8_t*>(file.input.data()), file.input.size());
      // Without a display the reader reports no progress, which this test does not look at.
      reader.Reset(&source, nullptr, static_cast<int64_t>(file.input.size()));
      std::vector<uint8_t> body;
      MemorySink sink(body);
      writer.Reset(&sink);
      transform(reader, writer, file.type);
      // Has to happen before the next Reset binds the writer to another sink, so that this file's
      // last bytes land in its own body.
      writer.Flush();
      EXPECT_EQ(std::vector<int>(body.begin(), body.end()), file.expected);
    }
  }
}

// Seeded texts of letters, capitals, spaces, punctuation, line ends and code bytes, without a capital directly
// before a 'z': the two builds must write the same body for every type, and it must restore to the text.
TEST(FastPipelineTest, GeneratedTextsGiveTheSameBodies) {
  const std::string pieces[] = {"the ", "than", "ther", "that", "with ", "ing", "qu", "ity", "ab", "Over",
                                "The",  "\r\n", "\n",   "\r",   " ",     ",",   ".",  "?",   ":",  "!",
                                ";",    "z",    "Z",    "A",    "\t",    "-",   "0"};
  // The seed is fixed and the standard defines this generator's sequence, so each run produces the
  // same texts.
  std::mt19937 random(20240601);
  for (int round = 0; round < 300; ++round) {
    const uint32_t seed = static_cast<uint32_t>(random());
    // Together with the round number this is enough to rebuild a failing text; the round matters
    // only for the first four lengths.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 text_random(seed);
    // Rounds 0 to 3 give lengths 24574 to 24577, just around one block, where reading ahead
    // crosses a boundary. Later rounds give 0 to 399, so empty texts can occur.
    const std::size_t length = round < 4 ? BLOCK_SIZE - 2 + round : text_random() % 400;
    std::string text;
    while (text.size() < length) {
      // About half the steps add a lower-case letter, a quarter a listed piece and a quarter an
      // arbitrary byte, which may be a code or a marker and so needs escaping.
      switch (text_random() % 4) {
        case 0: text += pieces[text_random() % (sizeof pieces / sizeof pieces[0])]; break;
        case 1: text += static_cast<char>(text_random() % 256); break;
        default: text += static_cast<char>('a' + text_random() % 26); break;
      }
    }
    // The last piece can overshoot the length, so this only ever cuts, sometimes through the
    // middle of a piece.
    text.resize(length);
    // Runs after the cut and starts at 1 because it looks one character back. "Zz" becomes "Zy";
    // without this the chains would rightly differ and the comparison below would fail.
    for (std::size_t i = 1; i < text.size(); ++i)
      if (text[i] == 'z' && text[i - 1] >= 'A' && text[i - 1] <= 'Z') text[i] = 'y';
    for (ConversionType type : {NoSpacing, LineAndPunctuationSpacing, LineSpacing}) {
      SCOPED_TRACE("type " + std::to_string(type));
      std::vector<int> fast = FastBody(text, type);
      // The first difference ends the test, so one fault does not produce hundreds of long
      // reports.
      ASSERT_EQ(fast, LayeredBody(text, type));
      // Equal bodies could still be wrong in the same way, so the text must also come back byte
      // for byte.
      ASSERT_EQ(Restore(fast, type), text);
    }
  }
}

}  // namespace
}  // namespace novrek
