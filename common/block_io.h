// Byte-wise access to files in whole blocks, and the progress percentage written after every block read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "file_io.h"

namespace novrek {

constexpr std::size_t BLOCK_SIZE = 24576;

// Rewritten in place after each block read: the percentage, "%" and four backspaces back onto its first column.
constexpr char PROGRESS_SUFFIX[] = "%\b\b\b\b";

class ProgressDisplay {
 public:
  enum class Rounding {
    Down,     // the compressor drops the remainder
    Nearest,  // the decompressor rounds halves upward
  };

  ProgressDisplay(Console& console, Rounding rounding) : console_(&console), rounding_(rounding) {}

  // A base of 0 or less shows 100: there is nothing to read.
  static int64_t Percentage(int64_t bytes_read, int64_t base, Rounding rounding);
  void Show(int64_t bytes_read, int64_t base);

 private:
  Console* console_;
  Rounding rounding_;
};

// One block buffer in front of a ByteSource, delivering bytes one at a time.
class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Per file, before the first ReadByte. `display` may be null (no progress shown).
  void Reset(ByteSource* source, ProgressDisplay* display, int64_t progress_base) {
    source_ = source;
    display_ = display;
    progress_base_ = progress_base;
    position_ = 0;
    fill_ = 0;
    bytes_read_so_far_ = 0;
    failed_ = false;
  }

  // Delivers the next byte, or returns false at end of data. Every call after the end makes another empty
  // block read with its progress display and returns false again. A read error ends the data for good and
  // is reported by Failed().
  bool ReadByte(uint8_t& byte) {
    if (position_ < fill_) {
      byte = buffer_[position_++];
      return true;
    }
    return Refill(byte);
  }

  bool Failed() const { return failed_; }
  int64_t BytesReadSoFar() const { return bytes_read_so_far_; }

  // The bytes of the current block not yet delivered, for code that converts many at once: Left() of them
  // from Next() on. Skip(count) delivers `count` of them at once, as that many calls of ReadByte would; neither
  // reads a block.
  const uint8_t* Next() const { return buffer_ + position_; }
  std::size_t Left() const { return fill_ - position_; }
  void Skip(std::size_t count) { position_ += count; }

  // For a caller that pushes its input rather than giving a source: appends what fits of data[0..size) behind
  // the bytes not yet delivered, moving those to the front of the buffer first where the new ones would not fit
  // behind them. Returns the number of bytes taken; no block read, no progress display.
  std::size_t TopUp(const uint8_t* data, std::size_t size);

 private:
  friend class ReadCursor;

  bool Refill(uint8_t& byte) {
    if (!ReadNextBlock()) return false;
    byte = buffer_[position_++];
    return true;
  }
  // One block read and its progress display; false at end of data and after a read error (fill 0).
  bool ReadNextBlock();

  uint8_t buffer_[BLOCK_SIZE];
  std::size_t position_ = 0;
  std::size_t fill_ = 0;
  int64_t bytes_read_so_far_ = 0;
  int64_t progress_base_ = 0;
  ByteSource* source_ = nullptr;
  ProgressDisplay* display_ = nullptr;
  bool failed_ = false;
};

// ReadByte of a BlockReader, with the position held by the cursor: a per-byte loop that owns the reader while
// it runs keeps its cursor by value, and the compiler keeps that in registers, where the reader's own fields
// would be reloaded after every byte stored anywhere. Block reads, progress displays and end of data are those
// of ReadByte, call for call; the position goes back to the reader when the cursor ends.
class ReadCursor {
 public:
  explicit ReadCursor(BlockReader& reader)
      : reader_(&reader), next_(reader.buffer_ + reader.position_), end_(reader.buffer_ + reader.fill_) {}
  ~ReadCursor() { reader_->position_ = static_cast<std::size_t>(next_ - reader_->buffer_); }
  ReadCursor(const ReadCursor&) = delete;
  ReadCursor& operator=(const ReadCursor&) = delete;

  bool ReadByte(uint8_t& byte) {
    if (next_ != end_) {
      byte = *next_++;
      return true;
    }
    return Refill(byte);
  }

  // As BlockReader's.
  const uint8_t* Next() const { return next_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - next_); }
  void Skip(std::size_t count) { next_ += count; }

 private:
  bool Refill(uint8_t& byte) {
    bool more = reader_->ReadNextBlock();
    next_ = reader_->buffer_;
    end_ = next_ + reader_->fill_;
    if (!more) return false;
    byte = *next_++;
    return true;
  }

  BlockReader* reader_;
  const uint8_t* next_;
  const uint8_t* end_;
};

// Four bytes at `at`, the first from the low 8 bits of `bytes`, in one store on a little-endian machine.
inline void StoreWord(uint8_t* at, uint32_t bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &bytes, 4);
#else
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bytes >> (8 * i));
#endif
}

// One block buffer in front of a ByteSink; a full buffer is written by the PutByte that fills it.
class BlockWriter {
 public:
  BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void Reset(ByteSink* sink) {
    sink_ = sink;
    count_ = 0;
    failed_ = false;
  }

  void PutByte(uint8_t byte) {
    buffer_[count_++] = byte;
    if (count_ == BLOCK_SIZE) WriteBuffer();
  }

  // PutByte for up to four bytes in turn, the first in the low 8 bits of `bytes`: one store of all four where
  // the buffer has room for them (those beyond `count` are overwritten later).
  void PutBytes(uint32_t bytes, int count) {
    if (count_ + 4 <= BLOCK_SIZE) {
      StoreWord(buffer_ + count_, bytes);
      count_ += static_cast<std::size_t>(count);
      if (count_ == BLOCK_SIZE) WriteBuffer();
      return;
    }
    for (int i = 0; i < count; ++i) PutByte(static_cast<uint8_t>(bytes >> (8 * i)));
  }

  // Room for stores straight into the buffer, at Next(); never 0 between calls. Advance takes in `count`
  // bytes stored there (at most Room()) and writes the buffer if they fill it, as PutByte would.
  uint8_t* Next() { return buffer_ + count_; }
  std::size_t Room() const { return BLOCK_SIZE - count_; }
  void Advance(std::size_t count) {
    count_ += count;
    if (count_ == BLOCK_SIZE) WriteBuffer();
  }

  // Writes what is left; once per file, after the last PutByte.
  void Flush() { WriteBuffer(); }
  // A write failed; later writes of the file are skipped.
  bool Failed() const { return failed_; }

 private:
  friend class WriteCursor;

  void WriteBuffer();

  uint8_t buffer_[BLOCK_SIZE];
  std::size_t count_ = 0;
  ByteSink* sink_ = nullptr;
  bool failed_ = false;
};

// PutByte of a BlockWriter, with the count held by the cursor, for the same reason as ReadCursor. A full
// buffer is written by the PutByte that fills it, as by the writer's own; the count goes back when it ends.
class WriteCursor {
 public:
  explicit WriteCursor(BlockWriter& writer) : writer_(&writer), next_(writer.buffer_ + writer.count_) {}
  ~WriteCursor() { writer_->count_ = static_cast<std::size_t>(next_ - writer_->buffer_); }
  WriteCursor(const WriteCursor&) = delete;
  WriteCursor& operator=(const WriteCursor&) = delete;

  void PutByte(uint8_t byte) {
    *next_++ = byte;
    if (next_ == writer_->buffer_ + BLOCK_SIZE) WriteFull();
  }

  // As BlockWriter::PutBytes.
  void PutBytes(uint32_t bytes, int count) {
    if (writer_->buffer_ + BLOCK_SIZE - next_ >= 4) {
      StoreWord(next_, bytes);
      next_ += count;
      if (next_ == writer_->buffer_ + BLOCK_SIZE) WriteFull();
      return;
    }
    for (int i = 0; i < count; ++i) PutByte(static_cast<uint8_t>(bytes >> (8 * i)));
  }

  // As BlockWriter's.
  uint8_t* Next() const { return next_; }
  std::size_t Room() const { return static_cast<std::size_t>(writer_->buffer_ + BLOCK_SIZE - next_); }
  void Advance(std::size_t count) {
    next_ += count;
    if (next_ == writer_->buffer_ + BLOCK_SIZE) WriteFull();
  }

 private:
  void WriteFull() {
    writer_->count_ = BLOCK_SIZE;
    writer_->WriteBuffer();
    next_ = writer_->buffer_;
  }

  BlockWriter* writer_;
  uint8_t* next_;
};

}  // namespace novrek
