// The decompressor's conversion for a caller that pushes a transformed stream in chunks of any size and takes
// the text in pieces of any size, into buffers of its own: the same bytes as a whole-file restore. The decoder
// pushes, so it stops wherever a chunk ends; only its two state codes live between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_decoder.h"
#include "block_io.h"
#include "text_format.h"

namespace novrek {

class StreamingRestore {
 public:
  StreamingRestore() { Reset(); }
  StreamingRestore(const StreamingRestore&) = delete;
  StreamingRestore& operator=(const StreamingRestore&) = delete;

  // Takes what it can of in[0..in_size) (`in_used`) and puts what text it has into out[0..room) (`written`).
  // It takes every byte unless the output is held up by a full `out`: call again with the rest. Returns false,
  // taking nothing more, once the stream is known not to begin with a header.
  bool Update(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out, std::size_t room,
              std::size_t& written);
  // After the last Update: puts the rest of the text into out[0..room). `done` is true once all of it is out.
  // Returns false when the stream ended before a whole header.
  bool Finish(uint8_t* out, std::size_t room, std::size_t& written, bool& done);
  // A new stream.
  void Reset();
  bool Finished() const { return finishing_; }

 private:
  using DecodeFunction = uint8_t* (*)(const uint8_t* in, std::size_t count, uint8_t* out, DecodeCodes& codes);
  using RoomFunction = std::size_t (*)(std::size_t room);

  bool TakeHeader(const uint8_t* in, std::size_t in_size, std::size_t& in_used);
  void Decode(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out, std::size_t room,
              std::size_t& written);
  std::size_t Drain(uint8_t* out, std::size_t room);

  uint8_t header_[HEADER_SIZE];
  std::size_t header_count_ = 0;
  bool foreign_ = false;     // the first bytes are no header
  bool finishing_ = false;   // Finish was called: no more input
  bool ended_ = false;       // the restorer's held byte is out
  DecodeCodes codes_{};
  DecodeFunction decode_ = nullptr;
  RoomFunction bytes_with_room_ = nullptr;
  // Text decoded where the caller's buffer had too little room, given out first in the next calls.
  std::size_t staged_begin_ = 0;
  std::size_t staged_end_ = 0;
  uint8_t staged_[BLOCK_SIZE];
};

}  // namespace novrek
