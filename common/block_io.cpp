// Block refills, block writes and the progress display.
#include "block_io.h"

namespace novrek {

int64_t ProgressDisplay::Percentage(int64_t bytes_read, int64_t base, Rounding rounding) {
  if (base <= 0) return 100;
  // 64-bit products: 100 times any file size stays far below the limit.
  if (rounding == Rounding::Down) return bytes_read * 100 / base;
  return (bytes_read * 200 + base) / (2 * base);
}

void ProgressDisplay::Show(int64_t bytes_read, int64_t base) {
  console_->WriteRightAligned(Percentage(bytes_read, base, rounding_), 3);
  console_->Write(PROGRESS_SUFFIX);
  console_->Flush();
}

bool BlockReader::ReadNextBlock() {
  if (failed_) return false;
  std::ptrdiff_t got = source_->ReadBlock(buffer_, BLOCK_SIZE);
  if (got < 0) {
    failed_ = true;
    position_ = fill_ = 0;
    return false;
  }
  fill_ = static_cast<std::size_t>(got);
  position_ = 0;
  bytes_read_so_far_ += got;
  if (display_ != nullptr) display_->Show(bytes_read_so_far_, progress_base_);
  return fill_ != 0;
}

std::size_t BlockReader::TopUp(const uint8_t* data, std::size_t size) {
  if (fill_ + size > BLOCK_SIZE && position_ > 0) {
    std::memmove(buffer_, buffer_ + position_, fill_ - position_);
    fill_ -= position_;
    position_ = 0;
  }
  const std::size_t take = size < BLOCK_SIZE - fill_ ? size : BLOCK_SIZE - fill_;
  if (take > 0) std::memcpy(buffer_ + fill_, data, take);
  fill_ += take;
  bytes_read_so_far_ += static_cast<int64_t>(take);
  return take;
}

void BlockWriter::WriteBuffer() {
  if (!failed_ && !sink_->WriteBlock(buffer_, count_)) failed_ = true;
  count_ = 0;
}

}  // namespace novrek
