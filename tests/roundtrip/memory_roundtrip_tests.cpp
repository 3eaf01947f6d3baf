// Generated texts through both compressors' pipelines and the restorer in memory, and how the two bodies differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "in_memory_codec.h"
#include "ngram_dictionary.h"
#include "compressor_chain.h"
#include "program_runner.h"
#include "spacing_restorer.h"
#include "text_format.h"

namespace novrek {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr ConversionType ALL_TYPES[] = {NoSpacing, LineAndPunctuationSpacing, LineSpacing};

struct Compressor {
  const char* name;
  BodyTransform transform;
};
const Compressor COMPRESSORS[] = {{"novrek", LAYERED_CHAIN.body}, {"novrekf", FAST_CHAIN.body}};

// The body that `transform` writes for `text`, without a header.
Bytes Compress(BodyTransform transform, const Bytes& text, ConversionType type) {
  return testing::CompressInMemory(transform, text.data(), text.size(), type);
}

Bytes Restore(const Bytes& body, ConversionType type) { return testing::RestoreInMemory(body.data(), body.size(), type); }

std::string Around(const Bytes& bytes, std::size_t at) {
  std::ostringstream out;
  std::size_t from = at < 6 ? 0 : at - 6;
  for (std::size_t i = from; i < std::min(bytes.size(), at + 10); ++i) out << (i == at ? " [" : " ") << int(bytes[i]) << (i == at ? "]" : "");
  return out.str();
}

// Empty when equal; otherwise the sizes and the first differing offset with the bytes around it on both sides,
// so that a failure on a megabyte input stays readable.
std::string Mismatch(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return "";
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::ostringstream out;
  out << "sizes " << expected.size() << " and " << actual.size() << ", first difference at " << at
      << "; expected" << Around(expected, at) << "; got" << Around(actual, at);
  return out.str();
}

std::string Describe(const Bytes& text) {
  if (text.size() > 12) return std::to_string(text.size()) + " bytes";
  std::string out = std::to_string(text.size()) + " bytes:";
  for (uint8_t b : text) out += " " + std::to_string(b);
  return out;
}

std::size_t CapitalsBeforeZ(const Bytes& text) { return testing::CapitalsBeforeZ(text.data(), text.size()); }
using testing::MarkCapitalsBeforeZ;

void ExpectRoundTrips(const Bytes& text) {
  for (const Compressor& compressor : COMPRESSORS) {
    for (ConversionType type : ALL_TYPES) {
      const Bytes body = Compress(compressor.transform, text, type);
      EXPECT_EQ(Mismatch(text, Restore(body, type)), "") << compressor.name << ", type " << int(type);
    }
  }
}

// The bodies agree byte for byte except where the text holds a capital directly followed by 'z'; there novrek
// writes 12, the lowered capital and 'z', and novrekf the capital and 'z'.
void ExpectCompressorsDifferOnlyAtCapitalsBeforeZ(const Bytes& text) {
  const std::size_t pairs = CapitalsBeforeZ(text);
  for (ConversionType type : ALL_TYPES) {
    const Bytes layered = Compress(LAYERED_CHAIN.body, text, type);
    const Bytes fast = Compress(FAST_CHAIN.body, text, type);
    if (pairs == 0) {
      EXPECT_EQ(Mismatch(layered, fast), "") << "type " << int(type);
      continue;
    }
    std::size_t marked = 0;
    EXPECT_EQ(Mismatch(MarkCapitalsBeforeZ(fast, marked), layered), "") << "type " << int(type);
    EXPECT_EQ(marked, pairs) << "type " << int(type) << ": novrekf's body holds a different number of capitals before 'z'";
  }
}

// --- Generated inputs -------------------------------------------------------------------------------------

// Every generator draws from a generator seeded with this; NOVREK_ROUNDTRIP_SEED repeats or varies a run.
uint32_t BaseSeed() {
  const char* text = std::getenv("NOVREK_ROUNDTRIP_SEED");
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20240611u;
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }

Bytes RandomOver(std::mt19937& random, const Bytes& alphabet, std::size_t size) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  Bytes out(size);
  for (uint8_t& b : out) b = alphabet[pick(random)];
  return out;
}

Bytes AllByteValues() {
  Bytes all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  return all;
}

// Every string of `length` symbols of `alphabet` appears once as a window: a de Bruijn sequence, built from
// the Lyndon words in order and made cyclic by repeating its head at the end.
Bytes EveryWindow(const std::string& alphabet, int length) {
  const int k = static_cast<int>(alphabet.size());
  Bytes out;
  std::vector<int> word = {-1};
  while (!word.empty()) {
    ++word.back();
    const std::size_t m = word.size();
    if (length % static_cast<int>(m) == 0)
      for (int symbol : word) out.push_back(static_cast<uint8_t>(alphabet[static_cast<std::size_t>(symbol)]));
    while (word.size() < static_cast<std::size_t>(length)) word.push_back(word[word.size() - m]);
    while (!word.empty() && word.back() == k - 1) word.pop_back();
  }
  for (int j = 0; j < length - 1; ++j) out.push_back(out[static_cast<std::size_t>(j)]);
  return out;
}

// English-like text: words made of dictionary groups and loose letters ('z' included), in lower case,
// capitalised, in capitals or mixed, between spaces, marks, digits and both kinds of line end.
Bytes LetterText(std::mt19937& random, std::size_t size) {
  static const char* const separators[] = {" ", " ", " ", ", ", ". ", "\n", "\r\n", "\n\n", " - ", "'s ",
                                           "; ", "? ", "! ", ": ", " 1984 ", "\t", "\n ", "\r\n\r\n", "  ", ".\n"};
  std::uniform_int_distribution<int> entry(0, LAST_PAIR);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> separator(0, std::size(separators) - 1);
  Bytes out;
  while (out.size() < size) {
    std::string word;
    const int pieces = 1 + percent(random) % 3;
    for (int p = 0; p < pieces; ++p) {
      if (percent(random) < 70) {
        const int index = entry(random);
        word.append(NgramDictionary[index].begin(), NgramDictionary[index].begin() + EntryLength(index));
      } else {
        word.push_back(static_cast<char>(letter(random)));
      }
    }
    const int form = percent(random);
    if (form >= 70 && form < 90) {
      word[0] = static_cast<char>(word[0] - 32);
    } else if (form >= 90 && form < 95) {
      for (char& c : word) c = static_cast<char>(c - 32);
    } else if (form >= 95) {
      for (char& c : word)
        if (percent(random) < 40) c = static_cast<char>(c - 32);
    }
    Append(out, word);
    Append(out, separators[separator(random)]);
  }
  out.resize(size);
  return out;
}

std::vector<Bytes> RandomByteInputs(std::mt19937& random) {
  std::vector<Bytes> inputs;
  const Bytes all = AllByteValues();
  for (std::size_t size : {0, 1, 2, 3, 4, 7, 64, 1000, 24575, 24576, 24577, 60000})
    inputs.push_back(RandomOver(random, all, size));
  // Uniform bytes seldom line up a capital and a letter or a line feed and a mark; these bytes do.
  const Bytes telling = {0,   9,   10,  11,  12,  13,  31,  32,  '!', ',', '.', ':', ';', '?', '-', '0', '@',
                         'A', 'O', 'T', 'Z', '[', 'a', 'b', 'e', 'h', 't', 'y', 'z', 127, 128, 175, 176, 223,
                         224, 239, 240, 255};
  for (int i = 0; i < 40; ++i) inputs.push_back(RandomOver(random, telling, 1 + random() % 3000));
  return inputs;
}

// Each byte value alone, in all pairs, and between neighbours that change how it is read: after a line feed, a
// carriage return, a capital, a letter or a space, and before a letter, a mark, a line end or the end of data.
std::vector<Bytes> EveryByteInEveryPosition(std::mt19937&) {
  std::vector<Bytes> inputs;
  for (int first = 0; first < 256; ++first)
    for (int second = 0; second < 256; ++second)
      inputs.push_back({static_cast<uint8_t>(first), static_cast<uint8_t>(second)});
  static const char* const before[] = {"", "\n", "\r", "A", "a", "t", "th", " ", "\n ", "x "};
  static const char* const after[] = {"", "\n", "\r\n", "a", "h", "z", " ", ".", "A", "e "};
  for (int b = 0; b < 256; ++b) {
    for (const char* prefix : before) {
      for (const char* suffix : after) {
        Bytes input = FromString(prefix);
        input.push_back(static_cast<uint8_t>(b));
        Append(input, suffix);
        inputs.push_back(input);
      }
    }
  }
  // All values in a row, forwards and backwards, and every value at the first and the last offset of a block.
  Bytes all = AllByteValues();
  inputs.push_back(all);
  inputs.push_back(Bytes(all.rbegin(), all.rend()));
  Bytes straddling(BLOCK_SIZE - 128, 'e');
  straddling.insert(straddling.end(), all.begin(), all.end());
  inputs.push_back(straddling);
  return inputs;
}

std::vector<Bytes> CapitalsBeforeEveryByte(std::mt19937&) {
  std::vector<Bytes> inputs;
  for (int capital = 'A'; capital <= 'Z'; ++capital) {
    for (int b = 0; b < 256; ++b) {
      const uint8_t c = static_cast<uint8_t>(capital), n = static_cast<uint8_t>(b);
      inputs.push_back({'x', c, n, 'y'});
      inputs.push_back({c, c, n});
      inputs.push_back({'\n', c, n, 'e', 'r'});
      inputs.push_back({'t', 'h', c, n, '.'});
    }
  }
  return inputs;
}

// Every short arrangement of CR, LF, a letter and a space, and longer random ones among capitals and marks.
std::vector<Bytes> LineEnds(std::mt19937& random) {
  std::vector<Bytes> inputs;
  const std::string symbols = "\r\na ";
  for (int length = 1; length <= 6; ++length) {
    Bytes input(static_cast<std::size_t>(length));
    for (int n = 0, total = 1 << (2 * length); n < total; ++n) {
      for (int i = 0; i < length; ++i) input[i] = static_cast<uint8_t>(symbols[(n >> (2 * i)) & 3]);
      inputs.push_back(input);
    }
  }
  const Bytes mixed = FromString("\r\n\r\n\raAth .");
  for (int i = 0; i < 100; ++i) inputs.push_back(RandomOver(random, mixed, 1 + random() % 400));
  return inputs;
}

// Every short arrangement of line feeds, spaces and marks, and random lines that begin with runs of them.
std::vector<Bytes> SpacesAndPunctuation(std::mt19937& random) {
  std::vector<Bytes> inputs;
  const std::string symbols = "\n .:?a-";
  const int k = static_cast<int>(symbols.size());
  for (int length = 1, total = k; length <= 5; ++length, total *= k) {
    Bytes input(static_cast<std::size_t>(length));
    for (int n = 0; n < total; ++n) {
      for (int i = 0, rest = n; i < length; ++i, rest /= k) input[i] = static_cast<uint8_t>(symbols[rest % k]);
      inputs.push_back(input);
    }
  }
  static const char* const marks[] = {"!", ",", ".", ":", ";", "?", "-", "...", "?!"};
  static const char* const words[] = {"a", "The", "end", "x", "1", "\x80", "Ozone", ""};
  for (int i = 0; i < 200; ++i) {
    Bytes input;
    for (int line = 0, lines = 1 + static_cast<int>(random() % 12); line < lines; ++line) {
      Append(input, random() % 4 == 0 ? "\r\n" : "\n");
      input.insert(input.end(), random() % 5, ' ');
      for (int m = 0, count = static_cast<int>(random() % 3); m < count; ++m) {
        Append(input, marks[random() % std::size(marks)]);
        input.insert(input.end(), random() % 3, ' ');
      }
      Append(input, words[random() % std::size(words)]);
      input.insert(input.end(), random() % 3, ' ');
      if (random() % 2) Append(input, marks[random() % std::size(marks)]);
    }
    inputs.push_back(input);
  }
  return inputs;
}

std::vector<Bytes> LettersAndGroups(std::mt19937& random) {
  std::vector<Bytes> inputs;
  for (int i = 0; i < 150; ++i) inputs.push_back(LetterText(random, 1 + random() % 4000));
  // Every window of four lower-case letters, so every quad, triple and pair meets every neighbour.
  inputs.push_back(EveryWindow("abcdefghijklmnopqrstuvwxyz", 4));
  // Every window of four among letters that start groups, capitals, 'z', a space, a mark and a line feed.
  inputs.push_back(EveryWindow("ehtrAZz .\n", 4));
  return inputs;
}

// Texts of a length at or next to one, two and three blocks, and short patterns laid across a block boundary
// at every offset, since the reader refills between their bytes.
std::vector<Bytes> BlockBoundaries(std::mt19937& random) {
  std::vector<Bytes> inputs;
  for (std::size_t size : {BLOCK_SIZE - 1, BLOCK_SIZE, BLOCK_SIZE + 1, 2 * BLOCK_SIZE - 1, 2 * BLOCK_SIZE,
                           2 * BLOCK_SIZE + 1, 3 * BLOCK_SIZE})
    inputs.push_back(LetterText(random, size));
  // A capital that ends the second block and a lower-case letter that begins the third.
  Bytes capital_across = LetterText(random, 2 * BLOCK_SIZE + 300);
  capital_across[2 * BLOCK_SIZE - 1] = 'W';
  capital_across[2 * BLOCK_SIZE] = 'i';
  inputs.push_back(capital_across);
  static const char* const patterns[] = {"Ab",   "Az",   "AZ",   "\r\n", "\n ",  "\n\n ", "\n.", "\n:", " .",
                                         "x.",   "the",  "ther", "ability", "\x0b", "\x0c", "\xff", "A",  "\r"};
  const Bytes filler = LetterText(random, BLOCK_SIZE);
  for (const char* pattern : patterns) {
    const std::string p = pattern;
    for (std::size_t offset = 0; offset <= p.size(); ++offset) {
      Bytes input(filler.begin(), filler.end() - static_cast<std::ptrdiff_t>(offset));
      Append(input, p);
      inputs.push_back(input);  // the pattern ends the data
      Bytes more = LetterText(random, 40);
      input.insert(input.end(), more.begin(), more.end());
      inputs.push_back(input);
    }
  }
  return inputs;
}

struct InputFamily {
  const char* name;
  std::vector<Bytes> (*make)(std::mt19937& random);
};

// Names the family in test listings instead of its bytes.
void PrintTo(const InputFamily& family, std::ostream* out) { *out << family.name; }

constexpr InputFamily FAMILIES[] = {
    {"RandomBytes", RandomByteInputs},
    {"EveryByteInEveryPosition", EveryByteInEveryPosition},
    {"CapitalsBeforeEveryByte", CapitalsBeforeEveryByte},
    {"LineEnds", LineEnds},
    {"SpacesAndPunctuation", SpacesAndPunctuation},
    {"LettersAndGroups", LettersAndGroups},
    {"BlockBoundaries", BlockBoundaries},
};

// Runs `check` on every input of the family; a failure names the seed and the input.
template <class Check>
void ForEachInput(const InputFamily& family, Check check) {
  const uint32_t seed = BaseSeed();
  std::mt19937 random(seed);
  const std::vector<Bytes> inputs = family.make(random);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(std::string(family.name) + " input " + std::to_string(i) + " (" + Describe(inputs[i]) +
                 "), NOVREK_ROUNDTRIP_SEED=" + std::to_string(seed));
    check(inputs[i]);
    if (::testing::Test::HasFailure()) return;  // one failing input says enough; the rest would repeat it
  }
}

class GeneratedInputs : public ::testing::TestWithParam<InputFamily> {};

TEST_P(GeneratedInputs, ComeBackThroughBothCompressorsForEveryType) { ForEachInput(GetParam(), ExpectRoundTrips); }

TEST_P(GeneratedInputs, CompressorsDifferOnlyAtCapitalsBeforeZ) {
  ForEachInput(GetParam(), ExpectCompressorsDifferOnlyAtCapitalsBeforeZ);
}

INSTANTIATE_TEST_SUITE_P(Families, GeneratedInputs, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<InputFamily>& param_info) { return param_info.param.name; });

// Texts where the rule for 'z' after a capital matters: the bodies must differ, and both must restore.
TEST(CapitalBeforeZ, BodiesDifferThereAndBothRestore) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string across_blocks(BLOCK_SIZE - 1, 'e');
  across_blocks += "Oz one";
  const Case cases[] = {
      {"Ozone", "Ozone"},
      {"Zz at the end", "Zz"},
      {"second of two capitals", "AZz"},
      {"repeated", "XzXz Xz"},
      {"before a group", "Ozthe Bzther"},
      {"after a line feed and before a mark", "a\nAz.\nQz, Zz!"},
      {"capital ending a block, z beginning the next", across_blocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes text = FromString(c.text);
    for (ConversionType type : ALL_TYPES)
      EXPECT_NE(Compress(LAYERED_CHAIN.body, text, type), Compress(FAST_CHAIN.body, text, type))
          << "type " << int(type);
    ExpectCompressorsDifferOnlyAtCapitalsBeforeZ(text);
    ExpectRoundTrips(text);
  }
}

// --- The corpus -------------------------------------------------------------------------------------------

Bytes WithCrLf(const Bytes& text) {
  Bytes out;
  out.reserve(text.size() + text.size() / 16);
  for (uint8_t b : text) {
    if (b == LINE_FEED) out.push_back(CARRIAGE_RETURN);
    out.push_back(b);
  }
  return out;
}

TEST(Corpus, EveryFileWithLfAndCrLfComesBackAndTheCompressorsAgree) {
  const std::string directory = testing::CorpusDirectory();
  if (directory.empty()) GTEST_SKIP() << testing::CorpusAbsentReason();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .txt file in " << directory;
  for (const auto& file : files) {
    const Bytes lf = FromString(testing::ReadFileBytes(file.string()));
    const Bytes crlf = WithCrLf(lf);
    for (const Bytes* text : {&lf, &crlf}) {
      SCOPED_TRACE(file.filename().string() + (text == &lf ? " with LF" : " with CR LF"));
      ExpectRoundTrips(*text);
      ExpectCompressorsDifferOnlyAtCapitalsBeforeZ(*text);
    }
  }
}

}  // namespace
}  // namespace novrek
