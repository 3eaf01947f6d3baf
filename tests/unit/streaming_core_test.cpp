// The streaming transform and restore against the per-file loops they share their chains and decoder with:
// for every chunking the same bytes, on hostile texts and the corpus, for every type and both pipelines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "in_memory_codec.h"
#include "compressor_chain.h"
#include "stream_cases.h"
#include "streaming_restore.h"
#include "streaming_transform.h"

namespace novrek {
namespace {

using testing::Chunking;
using Bytes = std::vector<uint8_t>;

// Feeds every chunk whole, in as many calls as the output buffers need, then finishes.
template <class Update, class Finish>
Bytes StreamThrough(const Bytes& input, const Chunking& chunking, Update update, Finish finish) {
  Bytes output, buffer;
  for (std::size_t at = 0; at < input.size();) {
    // The last chunk is cut to what is left of the input. The chunking must give a size above
    // zero, since a chunk of zero would leave the position where it is and the loop would not end.
    const std::size_t chunk = std::min(chunking.input(), input.size() - at);
    for (std::size_t fed = 0; fed < chunk;) {
      // Room is asked for anew before each call, so one input chunk may be spread over several
      // output buffers of differing sizes. Only the first written bytes of the buffer are kept.
      buffer.resize(chunking.output());
      std::size_t used = 0, written = 0;
      update(input.data() + at + fed, chunk - fed, used, buffer.data(), buffer.size(), written);
      output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
      // Writing without consuming counts as progress, as output may still be waiting for room. A
      // call that does neither would be repeated with the same input, so the loop is left with a
      // recorded failure and the partial output.
      if (used == 0 && written == 0) {
        ADD_FAILURE() << "no progress at input byte " << at + fed;
        return output;
      }
      fed += used;
    }
    at += chunk;
  }
  for (bool done = false; !done;) {
    buffer.resize(chunking.output());
    std::size_t written = 0;
    // The call that reports the end may also write bytes, so they are appended before the loop
    // tests done. Empty input comes straight here.
    done = finish(buffer.data(), buffer.size(), written);
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return output;
}

// The type byte and two magic bytes precede the body. The result serves both as the expected
// output of the transform and as the input of the restore.
Bytes WithHeader(ConversionType type, const Bytes& body) {
  Bytes file = {type, HEADER_MAGIC_FIRST, HEADER_MAGIC_SECOND};
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(StreamingCore, StreamsGiveThePerFileBytesForEveryChunking) {
  std::vector<testing::NamedText> texts = testing::HostileTexts();
  for (testing::NamedText& text : testing::CorpusTexts()) texts.push_back(std::move(text));
  // Each row takes both functions from one chain: the per-file body makes the expected bytes and
  // the stream pump is held to them.
  const struct {
    const char* name;
    BodyTransform per_file;
    ChainPumpFactory chain;
  } pipelines[] = {{"layered", LAYERED_CHAIN.body, LAYERED_CHAIN.stream_pump}, {"fast", FAST_CHAIN.body, FAST_CHAIN.stream_pump}};
  // Raised once per combination of text, pipeline and type, so the chunkings differ between
  // combinations yet repeat from run to run.
  uint32_t seed = 1;
  for (const testing::NamedText& text : texts) {
    for (const auto& pipeline : pipelines) {
      for (ConversionType type : {NoSpacing, LineAndPunctuationSpacing, LineSpacing}) {
        SCOPED_TRACE(text.name + ", type " + std::to_string(type) + ", " + pipeline.name);
        const Bytes expected =
            WithHeader(type, testing::CompressInMemory(pipeline.per_file, text.bytes.data(), text.bytes.size(), type));
        // Both objects serve all chunkings of this combination and are reset after each, so every
        // chunking after the first also checks that Reset leaves nothing behind. The restore is
        // not told the type here; it has just the header to go by.
        StreamingTransform transform(type, pipeline.chain);
        StreamingRestore restore;
        for (const Chunking& chunking : testing::Chunkings(seed++)) {
          SCOPED_TRACE(chunking.name);
          const Bytes transformed = StreamThrough(
              text.bytes, chunking,
              [&](const uint8_t* in, std::size_t size, std::size_t& used, uint8_t* out, std::size_t room,
                  std::size_t& written) { transform.Update(in, size, used, out, room, written); },
              [&](uint8_t* out, std::size_t room, std::size_t& written) { return transform.Finish(out, room, written); });
          ASSERT_EQ(transformed, expected);
          const Bytes restored = StreamThrough(
              expected, chunking,
              [&](const uint8_t* in, std::size_t size, std::size_t& used, uint8_t* out, std::size_t room,
                  std::size_t& written) { EXPECT_TRUE(restore.Update(in, size, used, out, room, written)); },
              [&](uint8_t* out, std::size_t room, std::size_t& written) {
                // Finish returns success and reports the end through done, so the lambda checks
                // the one and passes on the other.
                bool done = false;
                EXPECT_TRUE(restore.Finish(out, room, written, done));
                return done;
              });
          ASSERT_EQ(restored, text.bytes);
          transform.Reset();
          restore.Reset();
        }
      }
    }
  }
}

}  // namespace
}  // namespace novrek
