// A block source that ends its data as soon as the output has failed, so a full disk does not cost a whole
// read of a large input before the failure is reported.
#pragma once

#include "block_io.h"
#include "file_io.h"

namespace novrek {

class StopOnWriteFailure : public ByteSource {
 public:
  StopOnWriteFailure(ByteSource& input, const BlockWriter& writer) : input_(input), writer_(writer) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    return writer_.Failed() ? 0 : input_.ReadBlock(buffer, size);
  }
  FileError ReadFailure() const override { return input_.ReadFailure(); }

 private:
  ByteSource& input_;
  const BlockWriter& writer_;
};

}  // namespace novrek
