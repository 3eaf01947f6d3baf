// Byte-wise access to files in whole blocks, and the progress percentage written after every block read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "console.h"
#include "file_io.h"

namespace novrek {

constexpr std::size_t BLOCK_SIZE = 24576;

// Rewritten in place after each block read: the percentage, "%" and four backspaces back onto its first column.
constexpr char PROGRESS_SUFFIX[] = "%\b\b\b\b";

// Where a front end shows the progress its own way rather than as the programs' percentage: told the bytes read
// of the base after every block read.
class ProgressMeter {
 public:
  virtual ~ProgressMeter() = default;
  virtual void Progress(int64_t bytes_read, int64_t base) = 0;
};

class ProgressDisplay {
 public:
  enum class Rounding {
    Down,     // the compressor drops the remainder
    Nearest,  // the decompressor rounds halves upward
  };

  ProgressDisplay(Console& console, Rounding rounding) : console_(&console), rounding_(rounding) {}
  explicit ProgressDisplay(ProgressMeter& meter) : meter_(&meter) {}

  // A base of 0 or less shows 100: there is nothing to read.
  static int64_t Percentage(int64_t bytes_read, int64_t base, Rounding rounding);
  void Show(int64_t bytes_read, int64_t base) {
    Put(bytes_read, base);
    Flush();
  }
  // Several displays shown at once, with one flush after them: the same bytes, in fewer writes.
  void Put(int64_t bytes_read, int64_t base);
  void Flush() {
    if (console_ != nullptr) console_->Flush();
  }

 private:
  Console* console_ = nullptr;
  ProgressMeter* meter_ = nullptr;
  Rounding rounding_ = Rounding::Down;
};

class BlockWriter;

// The most a large buffer takes in one file-system call: whole blocks, 192 KiB. Eight blocks make the calls
// cost the compressors about what 1 MiB calls do, and each block more costs two blocks of resident memory
// (the reader's and the writer's); docs/performance.md has the runs.
constexpr std::size_t LARGE_BLOCKS = 8;
constexpr std::size_t LARGE_BUFFER_SIZE = LARGE_BLOCKS * BLOCK_SIZE;

// A block buffer in front of a ByteSource, delivering bytes one at a time in blocks of BLOCK_SIZE bytes. Given a
// large buffer, it reads LARGE_BUFFER_SIZE bytes at a time and hands them out block by block: each block taken
// shows its display, so the blocks, their displays and the end of data are those of BLOCK_SIZE reads, with one
// file-system call per large buffer. A large read that fails is asked for again block by block where the source
// kept its place, so that the failure comes at the block where BLOCK_SIZE reads find it, after the same displays.
class BlockReader {
 public:
  // `read_size`: BLOCK_SIZE (the buffer inside the reader) or LARGE_BUFFER_SIZE (allocated here).
  explicit BlockReader(std::size_t read_size = BLOCK_SIZE);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Per file, before the first ReadByte. `display` may be null (no progress shown). From the moment `writer`
  // (may be null) has failed, every block taken finds the end of data, so a full disk does not cost a whole
  // read of a large input before the failure is reported.
  void Reset(ByteSource* source, ProgressDisplay* display, int64_t progress_base, const BlockWriter* writer = nullptr) {
    source_ = source;
    display_ = display;
    writer_ = writer;
    progress_base_ = progress_base;
    next_ = end_ = read_end_ = buffer_;
    bytes_read_so_far_ = 0;
    failed_ = false;
    by_block_ = false;
  }

  // Delivers the next byte, or returns false at end of data. Every call after the end makes another empty
  // block read with its progress display and returns false again. A read error ends the data for good and
  // is reported by Failed().
  bool ReadByte(uint8_t& byte) {
    if (next_ != end_) {
      byte = *next_++;
      return true;
    }
    return Refill(byte);
  }

  bool Failed() const { return failed_; }
  int64_t BytesReadSoFar() const { return bytes_read_so_far_; }

  // The bytes of the current block not yet delivered, for code that converts many at once: Left() of them
  // from Next() on. Skip(count) delivers `count` of them at once, as that many calls of ReadByte would; neither
  // takes a block.
  const uint8_t* Next() const { return next_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - next_); }
  void Skip(std::size_t count) { next_ += count; }

  // For a caller that pushes its input rather than giving a source: appends what fits of data[0..size) behind
  // the bytes not yet delivered, moving those to the front of the buffer first where the new ones would not fit
  // behind them. Returns the number of bytes taken; no block read, no progress display. Only for a reader of
  // BLOCK_SIZE reads.
  std::size_t TopUp(const uint8_t* data, std::size_t size);

  // The buffer and the size of its reads, lent to a pass that reads on its own between two conversions (the
  // statistics count), when the reader holds nothing: the next Reset starts afresh.
  uint8_t* IdleBuffer() { return buffer_; }
  std::size_t ReadSize() const { return read_size_; }

 private:
  friend class ReadCursor;

  bool Refill(uint8_t& byte) {
    if (!TakeNextBlock()) return false;
    byte = *next_++;
    return true;
  }
  // The next block, from the bytes read already or by a read, and its progress display; false at end of data
  // and after a read error (an empty block).
  bool TakeNextBlock();
  // Reads into the buffer: the read size, or from a failed large read on, a block.
  std::ptrdiff_t ReadBuffer();

  std::unique_ptr<uint8_t[]> large_;  // first: the buffer below is made in it
  uint8_t* buffer_;                   // own_ or large_
  const uint8_t* next_;           // the next byte to deliver
  const uint8_t* end_;            // the end of the current block
  const uint8_t* read_end_;       // the end of the bytes read into the buffer; blocks up to it are still to take
  std::size_t read_size_;
  int64_t bytes_read_so_far_ = 0;  // the bytes of the blocks taken
  int64_t progress_base_ = 0;
  ByteSource* source_ = nullptr;
  ProgressDisplay* display_ = nullptr;
  const BlockWriter* writer_ = nullptr;
  bool failed_ = false;
  bool by_block_ = false;  // a large read failed: the rest of this input is read block by block
  uint8_t own_[BLOCK_SIZE];
};

// ReadByte of a BlockReader, with the position held by the cursor: a per-byte loop that owns the reader while
// it runs keeps its cursor by value, and the compiler keeps that in registers, where the reader's own fields
// would be reloaded after every byte stored anywhere. Blocks taken, progress displays and end of data are those
// of ReadByte, call for call; the position goes back to the reader when the cursor ends.
class ReadCursor {
 public:
  explicit ReadCursor(BlockReader& reader) : reader_(&reader), next_(reader.next_), end_(reader.end_) {}
  ~ReadCursor() { reader_->next_ = next_; }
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
    reader_->next_ = next_;
    bool more = reader_->TakeNextBlock();
    next_ = reader_->next_;
    end_ = reader_->end_;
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

// A block buffer in front of a ByteSink; a full buffer is written by the PutByte that fills it. Given a large
// buffer, it writes it whole, one file-system call per large buffer, wherever the sink surely takes that many
// bytes; elsewhere, and for the first block of each output, it writes block by block, as a BLOCK_SIZE buffer
// does. So a write fails at the block where it fails in BLOCK_SIZE writes, and the displays shown before the
// failure and the end of data after it are the same.
class BlockWriter {
 public:
  // `write_size`: BLOCK_SIZE (the buffer inside the writer) or LARGE_BUFFER_SIZE (allocated here).
  explicit BlockWriter(std::size_t write_size = BLOCK_SIZE);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void Reset(ByteSink* sink) {
    sink_ = sink;
    next_ = buffer_;
    limit_ = buffer_ + BLOCK_SIZE;
    failed_ = false;
  }

  void PutByte(uint8_t byte) {
    *next_++ = byte;
    if (next_ == limit_) WriteBuffer();
  }

  // PutByte for up to four bytes in turn, the first in the low 8 bits of `bytes`: one store of all four where
  // the buffer has room for them (those beyond `count` are overwritten later).
  void PutBytes(uint32_t bytes, int count) {
    if (limit_ - next_ >= 4) {
      StoreWord(next_, bytes);
      next_ += count;
      if (next_ == limit_) WriteBuffer();
      return;
    }
    for (int i = 0; i < count; ++i) PutByte(static_cast<uint8_t>(bytes >> (8 * i)));
  }

  // Room for stores straight into the buffer, at Next(); never 0 between calls. Advance takes in `count`
  // bytes stored there (at most Room()) and writes the buffer if they fill it, as PutByte would.
  uint8_t* Next() { return next_; }
  std::size_t Room() const { return static_cast<std::size_t>(limit_ - next_); }
  void Advance(std::size_t count) {
    next_ += count;
    if (next_ == limit_) WriteBuffer();
  }
  // The bytes put since the last write.
  std::size_t Held() const { return static_cast<std::size_t>(next_ - buffer_); }

  // Writes what is left; once per file, after the last PutByte.
  void Flush() { WriteHeld(); }
  // A write failed; later writes of the file are skipped.
  bool Failed() const { return failed_; }

 private:
  friend class WriteCursor;

  void WriteHeld();
  // Writes the bytes held; the next write takes the whole buffer where the sink surely takes that much, else a
  // block.
  void WriteBuffer();

  std::unique_ptr<uint8_t[]> large_;  // first: the buffer below is made in it
  uint8_t* buffer_;                   // own_ or large_
  uint8_t* next_;
  uint8_t* limit_;   // the byte stored here writes the buffer
  std::size_t write_size_;
  ByteSink* sink_ = nullptr;
  bool failed_ = false;
  uint8_t own_[BLOCK_SIZE];
};

// PutByte of a BlockWriter, with the position held by the cursor, for the same reason as ReadCursor. A full
// buffer is written by the PutByte that fills it, as by the writer's own; the position goes back when it ends.
class WriteCursor {
 public:
  explicit WriteCursor(BlockWriter& writer) : writer_(&writer), next_(writer.next_), limit_(writer.limit_) {}
  ~WriteCursor() { writer_->next_ = next_; }
  WriteCursor(const WriteCursor&) = delete;
  WriteCursor& operator=(const WriteCursor&) = delete;

  void PutByte(uint8_t byte) {
    *next_++ = byte;
    if (next_ == limit_) WriteFull();
  }

  // As BlockWriter::PutBytes.
  void PutBytes(uint32_t bytes, int count) {
    if (limit_ - next_ >= 4) {
      StoreWord(next_, bytes);
      next_ += count;
      if (next_ == limit_) WriteFull();
      return;
    }
    for (int i = 0; i < count; ++i) PutByte(static_cast<uint8_t>(bytes >> (8 * i)));
  }

  // As BlockWriter's.
  uint8_t* Next() const { return next_; }
  std::size_t Room() const { return static_cast<std::size_t>(limit_ - next_); }
  void Advance(std::size_t count) {
    next_ += count;
    if (next_ == limit_) WriteFull();
  }

 private:
  void WriteFull() {
    writer_->next_ = next_;
    writer_->WriteBuffer();
    next_ = writer_->next_;
    limit_ = writer_->limit_;
  }

  BlockWriter* writer_;
  uint8_t* next_;
  uint8_t* limit_;
};

}  // namespace novrek
