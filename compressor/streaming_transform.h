// The compressor's conversion for a caller that pushes its text in chunks of any size and takes the transformed
// bytes in pieces of any size, into buffers of its own: the same bytes as a whole-file conversion.
//
// The chains pull from a BlockReader, and a pull chain cannot stop in the middle of a step when a chunk ends.
// So the chain is pumped only while the reader's block holds at least STEP_INPUT_MAX bytes, which no step can
// use up; the block is then topped up from the next chunk, and the chain runs to the real end of the data only
// when the caller says the text is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_io.h"
#include "text_format.h"

namespace novrek {

// Reader bytes that one step of either chain pulls at most: the matcher fills up to four characters, and the
// case layer pulls a capital and the byte after it for one character. A run takes only bytes of its block.
constexpr std::size_t STEP_INPUT_MAX = 8;

// Where the writer's full blocks go: straight into the caller's buffer as far as it has room, the rest held
// until the next call. The pump stops as soon as anything is held, so at most one block ever is.
class OutputStage : public ByteSink {
 public:
  // The caller's buffer for the call at hand: `room` bytes at `out` (which may be null when `room` is 0).
  void Open(uint8_t* out, std::size_t room);
  // Bytes put into the caller's buffer since Open.
  std::size_t Written() const { return written_; }
  // Moves held bytes into the caller's buffer; true when nothing is held any longer.
  bool Drain();
  bool Holding() const { return held_begin_ != held_end_; }
  // Drops what is held, for a new stream.
  void Clear() { held_begin_ = held_end_ = 0; }

  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  FileError WriteFailure() const override { return {"write", 0}; }  // memory takes every block

 private:
  std::size_t Give(const uint8_t* data, std::size_t size);

  uint8_t* out_ = nullptr;
  std::size_t room_ = 0;
  std::size_t written_ = 0;
  std::size_t held_begin_ = 0;
  std::size_t held_end_ = 0;
  uint8_t held_[BLOCK_SIZE];
};

// A compressor chain bound to one type, with its pump; both keep their state between calls.
class ChainPump {
 public:
  virtual ~ChainPump() = default;
  // Pumps until the end of data (returns true), until `stage` holds a block, or, unless `to_end`, until the
  // reader holds fewer than STEP_INPUT_MAX bytes (returns false).
  virtual bool Pump(BlockWriter& writer, const OutputStage& stage, bool to_end) = 0;
};

// A program's chain and pump on `reader`, which must outlive them (CompressorChain::stream_pump).
using ChainPumpFactory = std::unique_ptr<ChainPump> (*)(BlockReader& reader, ConversionType type);

// The stop rule of ChainPump::Pump, for the pipelines' implementations.
inline bool MustStopPumping(const BlockReader& reader, const OutputStage& stage, bool to_end) {
  return stage.Holding() || (!to_end && reader.Left() < STEP_INPUT_MAX);
}

// One transformed stream: the header, then the body of every byte given to Update, completed by Finish.
class StreamingTransform {
 public:
  StreamingTransform(ConversionType type, ChainPumpFactory chain);
  StreamingTransform(const StreamingTransform&) = delete;
  StreamingTransform& operator=(const StreamingTransform&) = delete;

  // Takes what it can of in[0..in_size) (`in_used`) and puts what output it has into out[0..room) (`written`).
  // It takes every byte unless the output is held up by a full `out`: call again with the rest.
  void Update(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out, std::size_t room,
              std::size_t& written);
  // After the last Update: converts the end of the text and puts the output into out[0..room). True once the
  // whole stream is out; false while more waits, for the next call.
  bool Finish(uint8_t* out, std::size_t room, std::size_t& written);
  // A new stream of the same type.
  void Reset();
  bool Finished() const { return finishing_; }

 private:
  ConversionType type_;
  ChainPumpFactory new_chain_;
  bool finishing_ = false;  // Finish was called: no more input
  bool body_ended_ = false;
  bool flushed_ = false;
  OutputStage stage_;
  BlockReader reader_;
  BlockWriter writer_;
  std::unique_ptr<ChainPump> chain_;
};

}  // namespace novrek
