// Texts and chunkings for the streaming conversions: texts that hold the chains busy or make them emit their
// rarest outputs, and ways to cut a stream into input chunks and output buffers around the 24576-byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"

namespace novrek::testing {

struct NamedText {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> BytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::string Repeat(const std::string& piece, std::size_t size) {
  std::string text;
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

// Each over several blocks but the empty one, which is last.
inline std::vector<NamedText> HostileTexts() {
  std::string every_byte;
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(round % 2 == 0 ? b : 255 - b);
  std::mt19937 generator(15);
  const std::string alphabet("Aaz \n\r.,:;?!\x0b\x0c\x1f\x80\xff" "theman", 23);
  std::string mixed(100000, '\0');
  for (char& c : mixed) c = alphabet[generator() % alphabet.size()];
  return {
      {"rows of capitals", BytesOf(std::string(60000, 'A') + "\r\n" + Repeat("THE QUICK Brown FOX Zz\r\n", 60000) +
                                   Repeat("AbAbAbAbA\n", 30000))},
      {"every byte", BytesOf(every_byte)},
      {"CR LF", BytesOf(Repeat("\r\n\r\n\r\r\n\n \r\n.\n\n", 80000))},
      {"markers", BytesOf(Repeat(std::string("\x0b\x0c\x1f" "Az\x0b" "Zz\n\x0b\x0c the\x1f", 17), 80000))},
      {"mixed", BytesOf(mixed)},
      {"empty", {}},
  };
}

// The corpus texts, or none with a note of why.
inline std::vector<NamedText> CorpusTexts() {
  const std::string corpus = CorpusDirectory();
  if (corpus.empty()) {
    std::printf("[ NOTE     ] no corpus directory: streams tested on the built-in texts only\n");
    return {};
  }
  std::vector<NamedText> texts;
  for (const char* name : {"devil.txt", "jargon.txt"})
    texts.push_back({name, BytesOf(ReadFileBytes(corpus + "/" + name))});
  return texts;
}

// How a stream is cut: the size of each input chunk and the capacity of each output buffer, in turn.
struct Chunking {
  std::string name;
  std::function<std::size_t()> input;
  std::function<std::size_t()> output;
};

constexpr std::size_t STREAM_BLOCK = 24576;

inline std::vector<Chunking> Chunkings(uint32_t seed) {
  auto fixed = [](std::size_t size) { return [size] { return size; }; };
  auto random = [seed](std::size_t most) {
    auto generator = std::make_shared<std::mt19937>(seed + static_cast<uint32_t>(most));
    return [generator, most] { return 1 + (*generator)() % most; };
  };
  const std::size_t WIDE = 1 << 16, BLOCK = STREAM_BLOCK;
  return {
      {"1 byte in", fixed(1), fixed(WIDE)},
      {"1 byte in and out", fixed(1), fixed(1)},
      {"7 in, 3 out", fixed(7), fixed(3)},
      {"8 in", fixed(8), fixed(WIDE)},
      {"97 in, 5 out", fixed(97), fixed(5)},
      {"block less one in", fixed(BLOCK - 1), fixed(WIDE)},
      {"block in, block out", fixed(BLOCK), fixed(BLOCK)},
      {"block and one in, 1 out", fixed(BLOCK + 1), fixed(1)},
      {"three blocks and one in", fixed(3 * BLOCK + 1), fixed(BLOCK - 1)},
      {"whole in", fixed(SIZE_MAX), fixed(WIDE)},
      {"random small", random(40), random(40)},
      {"random large", random(4 * BLOCK), random(2 * BLOCK)},
      {"random mixed", random(BLOCK), random(300)},
  };
}

}  // namespace novrek::testing
