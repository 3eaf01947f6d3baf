#include "streaming_transform.h"

#include <algorithm>
#include <cstring>

#include "conversion.h"

namespace novrek {
namespace {

// The reader's source once the caller's chunks are in the block: it has nothing more, which is the end of the
// data when the chain gets there at Finish (before that the pump never lets it).
class NoMoreInput : public ByteSource {
 public:
  std::ptrdiff_t ReadBlock(uint8_t*, std::size_t) override { return 0; }
  FileError ReadFailure() const override { return {"read", 0}; }
};
NoMoreInput no_more_input;  // stateless, so shared by every stream

}  // namespace

void OutputStage::Open(uint8_t* out, std::size_t room) {
  out_ = out;
  room_ = room;
  written_ = 0;
}

std::size_t OutputStage::Give(const uint8_t* data, std::size_t size) {
  const std::size_t count = std::min(size, room_ - written_);
  if (count > 0) std::memcpy(out_ + written_, data, count);
  written_ += count;
  return count;
}

bool OutputStage::Drain() {
  held_begin_ += Give(held_ + held_begin_, held_end_ - held_begin_);
  if (held_begin_ == held_end_) held_begin_ = held_end_ = 0;
  return !Holding();
}

bool OutputStage::WriteBlock(const uint8_t* data, std::size_t size) {
  // Called only when nothing is held: the pump stops at the first block held.
  const std::size_t given = Give(data, size);
  std::memcpy(held_, data + given, size - given);
  held_begin_ = 0;
  held_end_ = size - given;
  return true;
}

StreamingTransform::StreamingTransform(ConversionType type, ChainPumpFactory chain) : type_(type), new_chain_(chain) {
  Reset();
}

void StreamingTransform::Reset() {
  finishing_ = body_ended_ = flushed_ = false;
  stage_.Clear();
  stage_.Open(nullptr, 0);
  reader_.Reset(&no_more_input, nullptr, 0);
  writer_.Reset(&stage_);
  PutHeader(writer_, type_);
  chain_ = new_chain_(reader_, type_);
}

void StreamingTransform::Update(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out,
                                std::size_t room, std::size_t& written) {
  stage_.Open(out, room);
  in_used = 0;
  while (stage_.Drain()) {
    in_used += reader_.TopUp(in + in_used, in_size - in_used);
    if (reader_.Left() < STEP_INPUT_MAX) break;  // every byte taken, too few to step on
    chain_->Pump(writer_, stage_, false);
  }
  written = stage_.Written();
}

bool StreamingTransform::Finish(uint8_t* out, std::size_t room, std::size_t& written) {
  finishing_ = true;
  stage_.Open(out, room);
  bool done = false;
  while (stage_.Drain() && !done) {
    if (!body_ended_) {
      body_ended_ = chain_->Pump(writer_, stage_, true);
    } else if (!flushed_) {
      writer_.Flush();
      flushed_ = true;
    } else {
      done = true;
    }
  }
  written = stage_.Written();
  return done;
}

}  // namespace novrek
