// Runs against the per-byte chains they stand in for: the decision tables against the dictionary scans on
// every window, each path of the second pass against the plain decision, and whole conversions with runs
// against the chains alone, byte for byte and block read for block read, with every write in its place
// between the reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_io.h"
#include "chains_alone.h"
#include "dictionary_scans.h"
#include "compressor_chain.h"
#include "run_conversion.h"

namespace novrek {
namespace {

using testing::Conversion;
using testing::Convert;
using testing::FastChainAlone;
using testing::LayersAlone;

struct Decided {
  uint8_t out;
  int used;
  bool operator==(const Decided& o) const { return out == o.out && used == o.used; }
};

bool IsMatchLetter(uint8_t b) { return b >= 'a' && b <= 'y'; }

// novrek's look-up on a full window: the quad scan from the second letter's slot, whatever the fourth is.
Decided ByWindowScan(const uint8_t* c) {
  if (c[0] == CARRIAGE_RETURN && c[1] == LINE_FEED) return {CRLF_CODE, 2};
  if (!IsMatchLetter(c[0]) || !IsMatchLetter(c[1])) return {c[0], 1};
  ScanResult r = ScanFrom(QuadStart[LetterSlot(c[1])], LeadKey(c[0], c[1]), TailKey(c[2], c[3]), c[1], c[2]);
  return r.found ? Decided{r.code, r.length} : Decided{c[0], 1};
}

// novrekf's: the pair alone after a third that is no letter, the triple start after a fourth that is none.
Decided ByGatedScan(const uint8_t* c) {
  if (c[0] == CARRIAGE_RETURN && c[1] == LINE_FEED) return {CRLF_CODE, 2};
  if (!IsMatchLetter(c[0]) || !IsMatchLetter(c[1])) return {c[0], 1};
  const uint16_t lead = LeadKey(c[0], c[1]);
  const int slot = LetterSlot(c[1]);
  ScanResult r = !IsMatchLetter(c[2])  ? PairScan(lead, c[1])
                 : IsMatchLetter(c[3]) ? ScanFrom(QuadStart[slot], lead, TailKey(c[2], c[3]), c[1], c[2])
                                       : ScanFrom(TripleStart[slot], lead, 0, c[1], c[2]);
  return r.found ? Decided{r.code, r.length} : Decided{c[0], 1};
}

// Every letter, the line-break bytes, and bytes of each other kind: a capital, a marker, a space, a high byte.
std::vector<uint8_t> MatchAlphabet() {
  std::vector<uint8_t> alphabet;
  for (int b = 'a'; b <= 'z'; ++b) alphabet.push_back(static_cast<uint8_t>(b));
  for (int b : {int{CARRIAGE_RETURN}, int{LINE_FEED}, int{SPACE}, int{'A'}, int{CAPITAL_CODE}, 0xE0})
    alphabet.push_back(static_cast<uint8_t>(b));
  return alphabet;
}

// The ways of classifying a run's characters ahead of its decisions.
using ClassifyPath = void (*)(const uint8_t*, std::size_t, uint8_t*);
std::vector<std::pair<const char*, ClassifyPath>> ClassPaths() {
  std::vector<std::pair<const char*, ClassifyPath>> paths = {{"portable", runs::ClassifyPortable}};
#if NOVREK_X86_RUN_PATHS
  paths.push_back({"SSE2", runs::ClassifySse2});
#endif
  return paths;
}

TEST(RunConversionTest, DecisionTablesFindWhatTheScansFind) {
  const std::vector<uint8_t> alphabet = MatchAlphabet();
  int mismatches = 0;
  uint8_t w[4];
  for (uint8_t a : alphabet)
    for (uint8_t b : alphabet)
      for (uint8_t c : alphabet)
        for (uint8_t d : alphabet) {
          w[0] = a, w[1] = b, w[2] = c, w[3] = d;
          const uint16_t decision = runs::Decide(w);
          const Decided got{runs::DecidedByte(decision), runs::DecidedLength(decision)};
          const Decided window = ByWindowScan(w), gated = ByGatedScan(w);
          if ((got == window && got == gated) || ++mismatches > 5) continue;
          ADD_FAILURE() << "window " << int{a} << " " << int{b} << " " << int{c} << " " << int{d} << ": tables "
                        << int{got.out} << "/" << got.used << ", scans " << int{window.out} << "/" << window.used
                        << " and " << int{gated.out} << "/" << gated.used;
        }
  EXPECT_EQ(mismatches, 0);
}

// The classes by every path, on every byte at every offset of a group of 16, against the table.
TEST(RunConversionTest, EveryClassPathGivesTheTableClass) {
  std::vector<uint8_t> bytes;
  for (int shift = 0; shift < 16; ++shift)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b + shift));
  const std::size_t count = bytes.size() - 5;  // not a whole number of groups
  bytes.resize(bytes.size() + runs::CLASSIFY_SLACK);
  for (const auto& [name, classify] : ClassPaths()) {
    std::vector<uint8_t> classes(bytes.size(), 0xAA);
    classify(bytes.data(), count, classes.data());
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(int{classes[i]}, int{runs::MatchClasses[bytes[i]]}) << name << ", byte " << int{bytes[i]};
  }
}

// Every window over an alphabet of each class (and of bytes of the classes that stand for many), by each class
// path and each walk step, against the plain decision: the decision at every position, and the bytes kept and
// the characters left covered by a walk over all of them.
TEST(RunConversionTest, EverySecondPassPathDecidesAsThePlainDecision) {
  const std::vector<uint8_t> alphabet = MatchAlphabet();
  const std::size_t n = alphabet.size();
  std::vector<uint8_t> text;
  for (std::size_t w = 0; w < n * n * n * n; ++w)
    for (std::size_t div = n * n * n; div > 0; div /= n) text.push_back(alphabet[w / div % n]);
  const std::size_t end = text.size() - 3;  // each window needs three characters after its first
  std::vector<uint8_t> plain;
  std::size_t at = 0;
  for (; at < end; at += static_cast<std::size_t>(runs::DecidedLength(runs::Decide(&text[at]))))
    plain.push_back(runs::DecidedByte(runs::Decide(&text[at])));
  text.resize(text.size() + runs::CLASSIFY_SLACK);
  for (const auto& [name, classify] : ClassPaths()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> classes(text.size());
    classify(text.data(), end + 3, classes.data());
    int mismatches = 0;
    for (std::size_t i = 0; i < end && mismatches < 5; ++i) {
      const uint16_t decision = runs::Yielded(runs::DecisionOfClasses(&classes[i]), text[i]);
      if (decision == runs::Decide(&text[i])) continue;
      ++mismatches;
      ADD_FAILURE() << "at " << i << ": " << decision << " where the plain decision is " << runs::Decide(&text[i]);
    }
    auto expect_walk = [&](const char* step, auto decide_stretch) {
      std::vector<uint8_t> out(end);
      unsigned covered = 99;
      out.resize(decide_stretch(text.data(), classes.data(), end, out.data(), covered));
      EXPECT_TRUE(out == plain) << step << " walk";
      EXPECT_EQ(covered, at - end) << step << " walk";
    };
    expect_walk("portable", runs::DecideStretch<runs::PortableStep>);
    expect_walk("chosen", runs::DecideStretch<runs::Step>);
  }
}

// Text of words, many of them dictionary groups, with capitals, marks, line ends and now and then a byte that
// is escaped; `capital_rows` adds long rows of capitals, where no run can hand over.
std::string MakeText(std::mt19937& generator, std::size_t size, bool capital_rows) {
  auto rng = [&generator] { return static_cast<unsigned>(generator()); };
  static const char* const words[] = {"the", "There", "other", "ability", "with", "THAT", "came", "have",
                                      "zebra", "Ozone", "questions", "offer", "a", "I", "able", "ment"};
  static const char* const gaps[] = {" ", " ", " ", ", ", ". ", "\n", "\r\n", "\n\n ", ": ", "!\n", " ?", "\n."};
  std::string text;
  while (text.size() < size) {
    const unsigned pick = rng() % 100;
    if (pick < 2) {
      text += static_cast<char>(rng() % 256);
    } else if (capital_rows && pick < 4) {
      for (unsigned n = 60 + rng() % 200; n > 0; --n) text += static_cast<char>('A' + rng() % 26);
    } else {
      text += words[rng() % (sizeof words / sizeof *words)];
      text += gaps[rng() % (sizeof gaps / sizeof *gaps)];
    }
  }
  text.resize(size);
  return text;
}

void ExpectSameConversion(const std::string& input, ConversionType type) {
  const Conversion fast = Convert(input, [&](BlockReader& r, BlockWriter& w) { FAST_CHAIN.body(r, w, type); });
  const Conversion fast_alone = Convert(input, [&](BlockReader& r, BlockWriter& w) { FastChainAlone(r, w, type); });
  EXPECT_EQ(fast.body, fast_alone.body);
  EXPECT_EQ(fast.events, fast_alone.events);
  EXPECT_EQ(fast.console, fast_alone.console);
  const Conversion layered = Convert(input, [&](BlockReader& r, BlockWriter& w) { LAYERED_CHAIN.body(r, w, type); });
  const Conversion layers_alone = Convert(input, [&](BlockReader& r, BlockWriter& w) { LayersAlone(r, w, type); });
  EXPECT_EQ(layered.body, layers_alone.body);
  EXPECT_EQ(layered.events, layers_alone.events);
  EXPECT_EQ(layered.console, layers_alone.console);
}

// Each test below runs with every first pass the build and processor offer.
TEST(RunConversionTest, SameBytesReadsAndWritesAsTheChainsAlone) {
  for (runs::FirstPass pass : testing::EVERY_FIRST_PASS) {
    const testing::ForcedFirstPass forced(pass);
    if (!forced.offered) continue;
    std::mt19937 rng(20261222);
    for (ConversionType type : {NoSpacing, LineAndPunctuationSpacing, LineSpacing}) {
      for (bool capital_rows : {false, true}) {
        for (std::size_t size : {std::size_t{100}, BLOCK_SIZE - 1, 3 * BLOCK_SIZE + 77, 5 * BLOCK_SIZE}) {
          SCOPED_TRACE(std::string(testing::FirstPassName(pass)) + " pass, type " + std::to_string(type) + ", size " +
                       std::to_string(size) + (capital_rows ? ", capital rows" : ""));
          ExpectSameConversion(MakeText(rng, size, capital_rows), type);
        }
      }
    }
  }
}

TEST(RunConversionTest, SameOnRandomBytesAndOnEveryRunEdge) {
  std::mt19937 rng(7);
  std::string noise(2 * BLOCK_SIZE + 5, '\0');
  for (char& c : noise) c = static_cast<char>(rng() % 256);
  // A capital, a line feed before a line-start byte, a mark and an escaped byte at each offset of a stretch:
  // runs begin and end in every state the chain can be in.
  const std::string cycle = "Ab\nAB.C\n\x80 the\r\nZz?other, ";
  std::string edges;
  while (edges.size() < 3 * BLOCK_SIZE) edges += cycle.substr(0, 1 + edges.size() % cycle.size()) + "ability ";
  for (runs::FirstPass pass : testing::EVERY_FIRST_PASS) {
    const testing::ForcedFirstPass forced(pass);
    if (!forced.offered) continue;
    for (ConversionType type : {NoSpacing, LineAndPunctuationSpacing, LineSpacing}) {
      SCOPED_TRACE(std::string(testing::FirstPassName(pass)) + " pass, type " + std::to_string(type));
      ExpectSameConversion(noise, type);
      ExpectSameConversion(edges, type);
    }
  }
}

}  // namespace
}  // namespace novrek
