// The check of transformed files: whatever either compressor writes, under every type, passes; each kind of
// damage is found at its byte, with its reason.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "body_check.h"
#include "compressor_chain.h"
#include "in_memory_codec.h"
#include "memory_stream.h"
#include "program_runner.h"
#include "scripted_io.h"
#include "stream_cases.h"

namespace novrek {
namespace {

using Bytes = std::vector<uint8_t>;

// The headers of the three types.
const std::string ONE = "\x01NV", TWO = "\x02NV", THREE = "\x03NV";

// Runs the checker over the bytes of `file` where they lie, header first, so every offset in the
// result counts from the start of the file. The caller lends the buffers, and a test passes the
// same ones again and again: a verdict must not depend on what an earlier check left in them.
CheckResult CheckFile(BlockBuffers& buffers, const std::string& file) {
  MemorySource source(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  return CheckTransformed(buffers, source);
}

// Failure text for the assertions: the verdict's number, the offset, the reason and the bytes
// around the fault in decimal, the one at the offset in brackets. For header 1 and body "ab" with
// a trailing byte 11, a fault at 5 ends in "bytes 1 78 86 97 98 [11]".
std::string Described(const CheckResult& result, const std::string& file) {
  // The offset is unsigned: for a fault at 3, subtracting 8 would wrap to a huge start and the
  // loop would print nothing.
  const std::size_t from = result.fault.offset < 8 ? 0 : result.fault.offset - 8;
  std::string around;
  // A fault may lie at the file's very end, as with a header cut to two bytes and reported at 2;
  // the size bound keeps the loop inside the string, and then no byte gets brackets.
  for (std::size_t i = from; i < file.size() && i < result.fault.offset + 8; ++i)
    around += (i == result.fault.offset ? " [" : " ") + std::to_string(static_cast<uint8_t>(file[i])) +
              (i == result.fault.offset ? "]" : "");
  return "verdict " + std::to_string(static_cast<int>(result.verdict)) + " at byte " +
         std::to_string(result.fault.offset) + ": " + (result.fault.reason ? result.fault.reason : "-") +
         "; bytes" + around;
}

// Short texts over the bytes that meet the rules: capitals before 'a', 'z' and others, line feeds before
// marks, spaces and letters, CR LF, markers and codes as text, all next to one another.
std::vector<testing::NamedText> ShortTexts() {
  // Only 22 characters are spelled out; the length 23 takes in the literal's terminating zero, so
  // byte 0 is drawn too. Adding a character means raising the count.
  const std::string alphabet("AZaz \n\r.,:;?!0-\x0b\x0c\x1f\x80\xff" "th", 23);
  // The seed is fixed, so the number in a failing text's name finds the same text on the next run.
  std::mt19937 generator(7);
  std::vector<testing::NamedText> texts;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 10, so the first and last bytes of a text, where a marker or a capital
    // has no neighbour, come up often.
    std::string text(generator() % 11, '\0');
    for (char& c : text) c = alphabet[generator() % alphabet.size()];
    texts.push_back({"short text " + std::to_string(i), testing::BytesOf(text)});
  }
  return texts;
}

std::vector<testing::NamedText> TextsToCompress() {
  std::vector<testing::NamedText> texts = testing::HostileTexts();
  texts.push_back({"sample.txt", testing::BytesOf(testing::ReadFileBytes(NOVREK_SAMPLE_TEXT))});
  std::mt19937 generator(11);
  // Random bytes hold markers and codes as plain text, at a length that spans several blocks.
  Bytes random(300000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(generator());
  texts.push_back({"random bytes", random});
  // The returned vector lives until the loop ends, so its elements can be moved out instead of
  // copied.
  for (testing::NamedText& text : ShortTexts()) texts.push_back(std::move(text));
  // Adds nothing when there is no corpus directory; the test then runs on the other texts.
  for (testing::NamedText& text : testing::CorpusTexts()) texts.push_back(std::move(text));
  return texts;
}

// Compresses each text with both chains under all three types and expects the checker to accept
// every result, so a rule stricter than what either compressor writes fails here.
TEST(BodyCheck, WhatTheCompressorsWritePasses) {
  const struct {
    const char* name;
    BodyTransform body;
  } compressors[] = {{"novrek", LAYERED_CHAIN.body}, {"novrekf", FAST_CHAIN.body}};
  BlockBuffers buffers;
  for (const testing::NamedText& text : TextsToCompress()) {
    for (const auto& compressor : compressors) {
      for (ConversionType type : {NoSpacing, LineAndPunctuationSpacing, LineSpacing}) {
        // The compressor returns the body alone; the header for the same type has to go in front,
        // since the checker picks its rules by the header.
        const Bytes body = testing::CompressInMemory(compressor.body, text.bytes.data(), text.bytes.size(), type);
        const std::array<uint8_t, HEADER_SIZE> header = HeaderBytes(type);
        std::string file(header.begin(), header.end());
        file.append(body.begin(), body.end());
        const CheckResult result = CheckFile(buffers, file);
        ASSERT_EQ(result.verdict, CheckVerdict::WellFormed)
            << text.name << ", " << compressor.name << ", type " << int{type} << ": " << Described(result, file);
      }
    }
  }
}

// The expected offset is that of the byte that reveals the fault, the three header bytes counted:
// after a capital mark at 3, the digit at 4 is blamed. When the end of the file reveals it, the
// last byte is blamed, or for a short header the length reached. A wrong type byte is reported
// before a missing length.
TEST(BodyCheck, DamageIsFoundAtItsByte) {
  // Literals are split after an escape such as "\x0b" "a" because a hex escape swallows every hex
  // digit that follows it.
  const struct Case {
    const char* name;
    std::string file;
    CheckVerdict verdict;
    uint64_t offset;
    const char* reason;
  } cases[] = {
      {"escape at the end", ONE + "ab\x0b", CheckVerdict::Damaged, 5, ENDS_AFTER_ESCAPE},
      {"capital mark at the end", THREE + "\x0c", CheckVerdict::Damaged, 3, ENDS_AFTER_CAPITAL_MARK},
      {"escaped letter", ONE + "x\x0b" "a", CheckVerdict::Damaged, 5, NEEDLESS_ESCAPE},
      {"escaped line feed", TWO + "\x0b\n", CheckVerdict::Damaged, 4, NEEDLESS_ESCAPE},
      {"capital mark before a digit", ONE + "\x0c" "1", CheckVerdict::Damaged, 4, CAPITAL_MARK_BEFORE_NO_LETTER},
      {"capital mark before the CR LF code", ONE + "\x0c\x1f", CheckVerdict::Damaged, 4, CAPITAL_MARK_BEFORE_NO_LETTER},
      {"capital mark before a marker", ONE + "\x0c\x0c" "a", CheckVerdict::Damaged, 4, CAPITAL_MARK_BEFORE_NO_LETTER},
      {"capital mark before a capital", ONE + "\x0c" "Ab", CheckVerdict::Damaged, 4, CAPITAL_MARK_BEFORE_NO_LETTER},
      {"marked capital before a space", ONE + "\x0c" "a b", CheckVerdict::Damaged, 5, MARKED_CAPITAL_ALONE},
      {"marked capital at the end", ONE + "\x0c" "a", CheckVerdict::Damaged, 4, MARKED_CAPITAL_ALONE},
      {"unmarked capital before a letter", ONE + "Th", CheckVerdict::Damaged, 4, UNMARKED_CAPITAL},
      {"unmarked capital before a group", ONE + "A\x1e", CheckVerdict::Damaged, 4, UNMARKED_CAPITAL},
      {"CR LF as two bytes", ONE + "a\r\n", CheckVerdict::Damaged, 5, SPLIT_LINE_BREAK},
      {"no line-start space, type 3", THREE + "a\nb", CheckVerdict::Damaged, 5, MISSING_LINE_START_SPACE},
      {"no line-start space after the CR LF code, type 2", TWO + "\x1f" "X", CheckVerdict::Damaged, 4,
       MISSING_LINE_START_SPACE},
      {"a colon is a line-start byte, type 2", TWO + "\n:", CheckVerdict::Damaged, 4, MISSING_LINE_START_SPACE},
      {"line-start space before a comma, type 3", THREE + "\n ,", CheckVerdict::Damaged, 5, STRAY_LINE_START_SPACE},
      {"line-start space at the end, type 2", TWO + "a\n ", CheckVerdict::Damaged, 5, STRAY_LINE_START_SPACE},
      {"comma without its space, type 2", TWO + "a,", CheckVerdict::Damaged, 4, MISSING_PUNCTUATION_SPACE},
      {"full stop first, type 2", TWO + ".", CheckVerdict::Damaged, 3, MISSING_PUNCTUATION_SPACE},
      {"deep in a file", ONE + std::string(300000, 'x') + "\x0c" "1", CheckVerdict::Damaged, 300004,
       CAPITAL_MARK_BEFORE_NO_LETTER},
      {"empty file", "", CheckVerdict::NotTransformed, 0, SHORT_HEADER},
      {"header cut short", TWO.substr(0, 2), CheckVerdict::NotTransformed, 2, SHORT_HEADER},
      {"type 4", "\x04NV", CheckVerdict::NotTransformed, 0, NO_CONVERSION_TYPE},
      {"type 0, cut short", std::string("\0N", 2), CheckVerdict::NotTransformed, 0, NO_CONVERSION_TYPE},
      {"lower-case n", "\x02nV", CheckVerdict::NotTransformed, 1, NO_MAGIC},
      {"W for V", "\x02NWab", CheckVerdict::NotTransformed, 2, NO_MAGIC},
      // What one type forbids, another writes; and the two compressors' capitals before 'z'.
      {"line feed before a letter, type 1", ONE + "a\nb", CheckVerdict::WellFormed, 0, nullptr},
      {"comma after a letter, type 3", THREE + "a,", CheckVerdict::WellFormed, 0, nullptr},
      {"comma after a line feed, type 2", TWO + "\n,", CheckVerdict::WellFormed, 0, nullptr},
      {"colon after a line-start space, type 2", TWO + "\n :", CheckVerdict::WellFormed, 0, nullptr},
      {"unmarked capital before z (novrekf)", ONE + "Az", CheckVerdict::WellFormed, 0, nullptr},
      {"marked capital before z (novrek)", ONE + "\x0c" "az", CheckVerdict::WellFormed, 0, nullptr},
      {"header alone", TWO, CheckVerdict::WellFormed, 0, nullptr},
  };
  BlockBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = CheckFile(buffers, c.file);
    ASSERT_EQ(result.verdict, c.verdict) << Described(result, c.file);
    // The zero offset and null reason in the well-formed rows only fill the table and are not
    // compared.
    if (c.verdict == CheckVerdict::WellFormed) continue;
    EXPECT_EQ(result.fault.offset, c.offset);
    EXPECT_STREQ(result.fault.reason, c.reason);
  }
}

// A failed read makes the file unreadable only if no fault came first: in the last case the
// needless escape at byte 4 precedes the failure, so the verdict stays Damaged.
TEST(BodyCheck, ReadFailuresAreTheSources) {
  // Well-formed up to each failure point and longer than the furthest, so neither a fault nor the
  // end of the file is met first.
  const std::string file = ONE + std::string(400000, 'x');
  const struct Case {
    const char* name;
    std::string file;
    std::size_t fail_at;
    CheckVerdict verdict;
  } cases[] = {
      {"in the header", file, 1, CheckVerdict::Unreadable},
      {"in the body, past the first large read", file, 300000, CheckVerdict::Unreadable},
      {"after a fault", ONE + "\x0b" "a" + file, 300000, CheckVerdict::Damaged},
  };
  BlockBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedSource source(c.file);
    source.fail_at = c.fail_at;
    const CheckResult result = CheckTransformed(buffers, source);
    ASSERT_EQ(result.verdict, c.verdict);
    // The operation and error number must arrive as the source gave them; the Damaged case has no
    // read failure to compare.
    if (c.verdict == CheckVerdict::Unreadable) {
      EXPECT_STREQ(result.read_failure.operation, "read");
      EXPECT_EQ(result.read_failure.error, EIO);
    }
  }
}

}  // namespace
}  // namespace novrek
