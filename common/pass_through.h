// What a stream needs to pass its input through unchanged: a source that keeps the first bytes it delivers, so
// that a header test can judge them after they went by, and the body that copies every byte.
#pragma once

#include <algorithm>
#include <cstring>

#include "block_io.h"
#include "file_io.h"
#include "text_format.h"

namespace novrek {

class HeadKeepingSource : public ByteSource {
 public:
  explicit HeadKeepingSource(ByteSource& input) : input_(input) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    const std::ptrdiff_t got = input_.ReadBlock(buffer, size);
    if (got > 0 && count_ < HEADER_SIZE) {
      const std::size_t take = std::min(HEADER_SIZE - count_, static_cast<std::size_t>(got));
      std::memcpy(head_ + count_, buffer, take);
      count_ += take;
    }
    return got;
  }
  FileError ReadFailure() const override { return input_.ReadFailure(); }
  bool KeepsPlaceOnFailure() const override { return input_.KeepsPlaceOnFailure(); }

  // The first HEADER_SIZE bytes delivered, fewer if the input was shorter.
  const uint8_t* Head() const { return head_; }
  std::size_t HeadCount() const { return count_; }
  bool BeginsWithHeader() const { return IsTransformedHeader(head_, count_); }

 private:
  ByteSource& input_;
  uint8_t head_[HEADER_SIZE] = {};
  std::size_t count_ = 0;
};

// Every byte of the reader into the writer, a block at a time.
inline void CopyBody(BlockReader& reader, BlockWriter& writer) {
  uint8_t byte;
  for (;;) {
    while (reader.Left() > 0) {
      const std::size_t count = std::min(reader.Left(), writer.Room());
      std::memcpy(writer.Next(), reader.Next(), count);
      reader.Skip(count);
      writer.Advance(count);
    }
    if (!reader.ReadByte(byte)) return;  // the next block read, or end of data
    writer.PutByte(byte);
  }
}

}  // namespace novrek
