// Block refills, block writes and the progress display.
#include "block_io.h"

#include <algorithm>

namespace novrek {

int64_t ProgressDisplay::Percentage(int64_t bytes_read, int64_t base, Rounding rounding) {
  if (base <= 0) return 100;
  // 64-bit products: 100 times any file size stays far below the limit.
  if (rounding == Rounding::Down) return bytes_read * 100 / base;
  return (bytes_read * 200 + base) / (2 * base);
}

void ProgressDisplay::Put(int64_t bytes_read, int64_t base) {
  if (meter_ != nullptr) {
    meter_->Progress(bytes_read, base);
    return;
  }
  console_->WriteRightAligned(Percentage(bytes_read, base, rounding_), 3);
  console_->Write(PROGRESS_SUFFIX);
}

namespace {

// The buffer of a reader or a writer: its own for BLOCK_SIZE, else one allocated for it.
uint8_t* BufferFor(std::size_t size, std::unique_ptr<uint8_t[]>& large, uint8_t* own) {
  if (size == BLOCK_SIZE) return own;
  large.reset(new uint8_t[size]);  // not cleared: only the bytes read or put are ever read
  return large.get();
}

}  // namespace

BlockReader::BlockReader(std::size_t read_size)
    : buffer_(BufferFor(read_size, large_, own_)),
      next_(buffer_),
      end_(buffer_),
      read_end_(buffer_),
      read_size_(read_size) {}

bool BlockReader::TakeNextBlock() {
  if (failed_) return false;
  if (writer_ != nullptr && writer_->Failed()) {
    read_end_ = end_;  // the bytes read and not taken are dropped: the data ends here
  } else if (end_ == read_end_) {
    const std::ptrdiff_t got = ReadBuffer();
    if (got < 0) {
      failed_ = true;
      next_ = end_ = read_end_ = buffer_;
      return false;
    }
    end_ = buffer_;
    read_end_ = buffer_ + got;
  }
  // A block of what was read: BLOCK_SIZE bytes, fewer only at the end of a read, none at the end of data.
  next_ = end_;
  end_ = next_ + std::min<std::size_t>(BLOCK_SIZE, static_cast<std::size_t>(read_end_ - next_));
  bytes_read_so_far_ += end_ - next_;
  if (display_ != nullptr) display_->Show(bytes_read_so_far_, progress_base_);
  return next_ != end_;
}

std::ptrdiff_t BlockReader::ReadBuffer() {
  if (by_block_) return source_->ReadBlock(buffer_, BLOCK_SIZE);
  const std::ptrdiff_t got = source_->ReadBlock(buffer_, read_size_);
  if (got >= 0 || read_size_ == BLOCK_SIZE || !source_->KeepsPlaceOnFailure()) return got;
  // The blocks before the failing one are read and shown, as reads per block show them.
  by_block_ = true;
  return source_->ReadBlock(buffer_, BLOCK_SIZE);
}

std::size_t BlockReader::TopUp(const uint8_t* data, std::size_t size) {
  const std::size_t left = Left();
  std::size_t fill = static_cast<std::size_t>(end_ - buffer_);
  if (fill + size > BLOCK_SIZE && next_ != buffer_) {
    std::memmove(buffer_, next_, left);
    next_ = buffer_;
    fill = left;
  }
  const std::size_t take = std::min(size, BLOCK_SIZE - fill);
  if (take > 0) std::memcpy(buffer_ + fill, data, take);
  end_ = read_end_ = buffer_ + fill + take;
  bytes_read_so_far_ += static_cast<int64_t>(take);
  return take;
}

BlockWriter::BlockWriter(std::size_t write_size)
    : buffer_(BufferFor(write_size, large_, own_)), next_(buffer_), limit_(buffer_ + BLOCK_SIZE), write_size_(write_size) {}

void BlockWriter::WriteHeld() {
  if (!failed_ && !sink_->WriteBlock(buffer_, Held())) failed_ = true;
  next_ = buffer_;
}

void BlockWriter::WriteBuffer() {
  WriteHeld();
  const bool large = write_size_ > BLOCK_SIZE && !failed_ && sink_->SurelyTakes(write_size_);
  limit_ = buffer_ + (large ? write_size_ : BLOCK_SIZE);
}

}  // namespace novrek
