// Block sources and sinks over memory, for whole-text conversions and for tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_io.h"

namespace novrek {

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    std::size_t take = std::min(size, size_ - offset_);
    if (take > 0) std::memcpy(buffer, data_ + offset_, take);
    offset_ += take;
    return static_cast<std::ptrdiff_t>(take);
  }
  FileError ReadFailure() const override { return {"read", 0}; }  // memory is never unreadable

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

class MemorySink : public ByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(&out) {}
  bool WriteBlock(const uint8_t* data, std::size_t size) override {
    out_->insert(out_->end(), data, data + size);
    return true;
  }
  FileError WriteFailure() const override { return {"write", 0}; }  // a vector grows or throws
  bool SurelyTakes(std::size_t) override { return true; }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace novrek
