// Whole bodies restored through the expander and the spacing restorer, for each conversion type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_io.h"
#include "memory_stream.h"
#include "restore_body.h"
#include "spacing_restorer.h"

namespace novrek {
namespace {

// Pushes coded bytes from a memory source through RestoreBody into a memory sink and compares the
// resulting text with the expected bytes, number by number. Most tests go through Restore, which
// makes a new reader and writer for each body, so their cases are independent. RestoreWith takes
// both from its caller, which lets one test run several bodies through the same pair and see
// whether state leaks. Within a run the order is fixed: reset both ends, restore, flush, then read
// the text.
std::vector<int> RestoreWith(BlockReader& reader, BlockWriter& writer, const std::vector<int>& body,
                             ConversionType type) {
  // Each int is narrowed to one byte, so the numbers in a body must lie in 0 to 255. The source
  // reads from this vector, which therefore has to live until the restore is over.
  std::vector<uint8_t> bytes(body.begin(), body.end());
  MemorySource source(bytes.data(), bytes.size());
  reader.Reset(&source, nullptr, static_cast<int64_t>(bytes.size()));
  std::vector<uint8_t> text;
  MemorySink sink(text);
  writer.Reset(&sink);
  RestoreBody(reader, writer, type);
  // The text is copied out on the next line, so the flush has to come first, or bytes still held
  // in the writer would be missing from the result.
  writer.Flush();
  // Widening from uint8_t keeps bytes above 127 positive: 237 compares as 237.
  return std::vector<int>(text.begin(), text.end());
}

std::vector<int> Restore(const std::vector<int>& body, ConversionType type) {
  BlockReader reader;
  BlockWriter writer;
  return RestoreWith(reader, writer, body, type);
}

// For ASCII text only. Where char is signed, a byte above 127 would become a negative int here and
// could not equal what RestoreWith returns, so such expectations are written as number lists.
std::vector<int> Text(const std::string& s) { return std::vector<int>(s.begin(), s.end()); }

// The case names say type 1, 2 and 3 for NoSpacing, LineAndPunctuationSpacing and LineSpacing. The
// name is printed when a case fails.
struct RestoreCase {
  const char* name;
  ConversionType type;
  std::vector<int> body;
  std::vector<int> expected;
};

TEST(SpacingRestorerTest, RemovesTheInsertedSpaces) {
  // Under type 2 one space right after a line feed goes, and so does one space right before a
  // mark. Both rules can act on a single run: in 10, 32, 32, 32, 44 the first space goes as
  // line-start, the last as punctuation, and the middle one stays, giving 10, 32, 44. A space not
  // followed by a mark must still come out, even at the end of the body. The rules see expanded
  // text, so code 31, which gives 13 and 10, counts as a line feed.
  const RestoreCase cases[] = {
      {"x, two spaces, comma", LineAndPunctuationSpacing, {120, 32, 32, 44}, Text("x ,")},
      {"a, space, full stop", LineAndPunctuationSpacing, {97, 32, 46}, Text("a.")},
      {"a space ends the text", LineAndPunctuationSpacing, {97, 32}, Text("a ")},
      {"three spaces end the text", LineAndPunctuationSpacing, {97, 32, 32, 32}, Text("a   ")},
      {"only a space", LineAndPunctuationSpacing, {32}, Text(" ")},
      {"line-start and punctuation space", LineAndPunctuationSpacing, {10, 32, 32, 44}, {10, 44}},
      {"line-start, own and punctuation space", LineAndPunctuationSpacing, {10, 32, 32, 32, 44}, {10, 32, 44}},
      {"held space written before the line feed", LineAndPunctuationSpacing, {32, 10, 32, 97}, {32, 10, 97}},
      {"held space before a CR LF code", LineAndPunctuationSpacing, {32, 31, 32, 97}, {32, 13, 10, 97}},
      {"of several spaces before a mark only the last goes", LineAndPunctuationSpacing, {97, 32, 32, 32, 63},
       Text("a  ?")},
      {"each of the six marks", LineAndPunctuationSpacing,
       {32, 33, 32, 44, 32, 46, 32, 58, 32, 59, 32, 63}, Text("!,.:;?")},
      {"space before a non-mark stays", LineAndPunctuationSpacing, {97, 32, 45}, Text("a -")},
      {"line breaks, line-start spaces, Over", LineAndPunctuationSpacing, {31, 32, 12, 18}, Text("\r\nOver")},
      {"type 3: line-start then own space", LineSpacing, {10, 32, 32, 98}, {10, 32, 98}},
      {"type 3: no punctuation rule", LineSpacing, {97, 32, 46}, {97, 32, 46}},
      {"type 3: run of line feeds", LineSpacing, {10, 10, 32, 97}, {10, 10, 97}},
      {"type 3: a space at the end stays", LineSpacing, {97, 32}, Text("a ")},
      {"type 3: escaped line feed counts", LineSpacing, {11, 10, 32, 97}, {10, 97}},
      {"type 2: escaped line feed counts", LineAndPunctuationSpacing, {11, 10, 32, 97}, {10, 97}},
      {"type 1 removes nothing", NoSpacing, {10, 32, 97}, {10, 32, 97}},
      {"type 1 keeps spaces before marks", NoSpacing, {97, 32, 46, 32}, Text("a . ")},
      {"empty body, type 1", NoSpacing, {}, {}},
      {"empty body, type 2", LineAndPunctuationSpacing, {}, {}},
      {"empty body, type 3", LineSpacing, {}, {}},
  };
  for (const RestoreCase& c : cases) EXPECT_EQ(Restore(c.body, c.type), c.expected) << c.name;
}

TEST(SpacingRestorerTest, WorkedExamplesOfTheFormat) {
  // In 12, 30, 32, 22, 31 the 12 capitalises the code after it, so "the" from 30 becomes "The",
  // then come a space, "man" and CR LF. An 11 makes the next byte literal: 11, 11 gives a plain
  // 11, and 11, 31 gives 31 instead of CR LF. Different bodies may restore to the same text, as
  // both spellings of "Ozone" do.
  const RestoreCase cases[] = {
      {"The man CR LF, type 1", NoSpacing, {12, 30, 32, 22, 31}, Text("The man\r\n")},
      {"The man CR LF, type 3", LineSpacing, {12, 30, 32, 22, 31}, Text("The man\r\n")},
      {"Yes, it is. Over, type 2", LineAndPunctuationSpacing,
       {12, 175, 115, 32, 44, 32, 237, 32, 231, 32, 46, 31, 32, 12, 18}, Text("Yes, it is.\r\nOver")},
      {"Yes, it is. Over, type 3", LineSpacing, {12, 175, 115, 44, 32, 237, 32, 231, 46, 31, 32, 12, 18},
       Text("Yes, it is.\r\nOver")},
      {"a CR LF space b, type 3", LineSpacing, {97, 31, 32, 32, 98}, Text("a\r\n b")},
      {"escapes, type 1", NoSpacing, {120, 11, 128, 121, 11, 11, 11, 12, 11, 31}, {120, 128, 121, 11, 12, 31}},
      {"LF comma a, type 2", LineAndPunctuationSpacing, {10, 44, 97}, Text("\n,a")},
      {"LF colon a, type 2", LineAndPunctuationSpacing, {10, 32, 58, 97}, Text("\n:a")},
      {"end and a space, type 2", LineAndPunctuationSpacing, {205, 100, 32}, Text("end ")},
      {"the", NoSpacing, {30}, Text("the")},
      {"THE", NoSpacing, {84, 72, 69}, Text("THE")},
      {"Zz as novrek writes it", NoSpacing, {12, 122, 122}, Text("Zz")},
      {"Ozone as novrekf writes it", NoSpacing, {79, 122, 207, 101}, Text("Ozone")},
      {"Ozone as novrek writes it", NoSpacing, {12, 111, 122, 207, 101}, Text("Ozone")},
      {"line next line, type 3", LineSpacing, {187, 169, 10, 32, 32, 169, 120, 116, 10, 32, 187, 169},
       Text("line\n next\nline")},
  };
  for (const RestoreCase& c : cases) EXPECT_EQ(Restore(c.body, c.type), c.expected) << c.name;
}

// Bodies that no compressor writes decode by the same rules, without complaint.
TEST(SpacingRestorerTest, BodiesNoCompressorWrites) {
  // The capital mark subtracts 32 from the first byte of what follows, modulo 256, letter or not:
  // 49 gives 17, 11 gives 235, and the 13 of CR LF gives 237 while its 10 stays. An 11 after the
  // mark is thus data and not an escape. The subtraction comes before the spacing rules, so 12, 78
  // gives 46, a full stop, and the space held before it is dropped. A marker with nothing after it
  // produces no byte.
  const RestoreCase cases[] = {
      {"capital mark before CR LF code", NoSpacing, {12, 31}, {237, 10}},
      {"capital mark before a digit", NoSpacing, {12, 49}, {17}},
      {"capital mark before 11", NoSpacing, {12, 11}, {235}},
      {"escaped literal", NoSpacing, {11, 97}, {97}},
      {"body ends with the escape", NoSpacing, {97, 98, 11}, {97, 98}},
      {"body ends with the capital mark", NoSpacing, {97, 98, 12}, {97, 98}},
      {"type 2 body ends with a space then a marker", LineAndPunctuationSpacing, {97, 32, 12}, Text("a ")},
      {"type 2 body ends with a marker after a line feed", LineAndPunctuationSpacing, {97, 10, 11}, {97, 10}},
      {"line-start space before a second line feed", LineAndPunctuationSpacing, {10, 32, 10, 32, 97}, {10, 10, 97}},
      {"capital mark makes a mark from a code", LineAndPunctuationSpacing, {97, 32, 12, 78}, Text("a.")},
      {"capital mark before a space gives byte 0", LineAndPunctuationSpacing, {32, 12, 32}, {32, 0}},
  };
  for (const RestoreCase& c : cases) EXPECT_EQ(Restore(c.body, c.type), c.expected) << c.name;
}

TEST(SpacingRestorerTest, MarkerAcrossABlockBoundary) {
  // The plain bytes fill the block up to its last place, so the capital mark is read from one
  // block and its letter from the next. The pending mark has to survive the refill for 97 to come
  // out as 65.
  std::vector<int> body(BLOCK_SIZE - 1, 'x');
  body.push_back(12);  // the last byte of the first block
  body.push_back(97);  // the first of the second
  std::vector<int> expected(BLOCK_SIZE - 1, 'x');
  expected.push_back('A');
  EXPECT_EQ(Restore(body, NoSpacing), expected);

  // Same layout for the space: whether it stays is known only once the next block has delivered
  // the mark.
  std::vector<int> spaced(BLOCK_SIZE - 1, 'x');
  spaced.push_back(32);  // a held space at the end of a block, a mark at the start of the next
  spaced.push_back(46);
  std::vector<int> unspaced(BLOCK_SIZE - 1, 'x');
  unspaced.push_back(46);
  EXPECT_EQ(Restore(spaced, LineAndPunctuationSpacing), unspaced);
}

TEST(SpacingRestorerTest, NothingOfOneFileReachesTheNext) {
  // One reader and one writer serve the whole table, so the order of the rows matters. They work
  // in pairs: the first leaves something pending, the second would show it. A leaked capital mark
  // would turn 98 into 66, a leaked escape would leave 30 as a bare byte instead of "the", and a
  // leaked line start would swallow the leading space of 32, 97.
  BlockReader reader;
  BlockWriter writer;
  struct File {
    ConversionType type;
    std::vector<int> body, expected;
  } files[] = {
      {NoSpacing, {97, 12}, {97}},                                   // ends on a capital mark
      {NoSpacing, {98}, {98}},                                       // not capitalised by it
      {NoSpacing, {97, 11}, {97}},                                   // ends on an escape
      {NoSpacing, {30}, Text("the")},                                // still a code
      {LineAndPunctuationSpacing, {97, 10}, {97, 10}},               // ends after a line feed
      {LineAndPunctuationSpacing, {32, 97}, {32, 97}},               // its first space is the text's own
      {LineAndPunctuationSpacing, {97, 32}, {97, 32}},               // a held space, written at the end
      {LineAndPunctuationSpacing, {46}, {46}},                       // nothing held any more
  };
  for (const File& file : files) EXPECT_EQ(RestoreWith(reader, writer, file.body, file.type), file.expected);
}

}  // namespace
}  // namespace novrek
