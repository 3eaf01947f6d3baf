/*
 * Restores a transformed stream that arrives in pieces: its first HEADER_SIZE bytes choose a
 * decoder, and the bytes after them run through it, with `codes_` carrying its state between
 * calls. Text goes straight to the caller's buffer or waits in `staged_`, which is given out first
 * in the next call, so the text keeps its order. Call Update until the input is used up, then
 * Finish until `done`, and Reset before another stream.
 */
#include "streaming_restore.h"

#include <algorithm>
#include <cstring>

namespace novrek {
namespace {

template <ConversionType TYPE>
uint8_t* DecodeBytes(const uint8_t* in, std::size_t count, uint8_t* out, DecodeCodes& codes) {
  return DecodeRun<TYPE>(in, count, out, codes);
}

// Whether the bytes so far can still begin a header.
bool CanBeginHeader(const uint8_t* bytes, std::size_t count) {
  // Judged byte by byte, so a foreign stream is refused at its first wrong byte, however small the
  // chunks.
  if (count >= 1 && !IsConversionType(bytes[0])) return false;
  if (count >= 2 && bytes[1] != HEADER_MAGIC_FIRST) return false;
  return count < HEADER_SIZE || IsTransformedHeader(bytes, count);
}

}  // namespace

void StreamingRestore::Reset() {
  header_count_ = 0;
  foreign_ = finishing_ = ended_ = false;
  codes_ = {ExpanderCode(0), HeldCode(0)};  // no marker before the first byte, nothing held
  // Null makes TakeHeader choose again: the next stream may have another type.
  decode_ = nullptr;
  bytes_with_room_ = nullptr;
  staged_begin_ = staged_end_ = 0;
}

// With 10 bytes staged and room for 4 it gives 4; a next call with room for 8 gives 6 and sets
// both ends back to 0.
std::size_t StreamingRestore::Drain(uint8_t* out, std::size_t room) {
  const std::size_t count = std::min(room, staged_end_ - staged_begin_);
  if (count > 0) std::memcpy(out, staged_ + staged_begin_, count);
  staged_begin_ += count;
  if (staged_begin_ == staged_end_) staged_begin_ = staged_end_ = 0;
  return count;
}

bool StreamingRestore::TakeHeader(const uint8_t* in, std::size_t in_size, std::size_t& in_used) {
  while (header_count_ < HEADER_SIZE && in_used < in_size) {
    header_[header_count_++] = in[in_used++];
    if (!CanBeginHeader(header_, header_count_)) {
      foreign_ = true;
      return false;
    }
  }
  // Done once per stream; CanBeginHeader has already checked the type byte that is cast here.
  if (header_count_ == HEADER_SIZE && decode_ == nullptr) {
    WithType(static_cast<ConversionType>(header_[0]), [&](auto type_constant) {
      decode_ = DecodeBytes<type_constant()>;
      bytes_with_room_ = BytesWithRoom<type_constant()>;
    });
  }
  return true;
}

// Decodes straight into the caller's buffer while it has room for what the bytes can write, else a stretch
// into the staging buffer, given out as far as the caller's buffer takes it.
void StreamingRestore::Decode(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out,
                              std::size_t room, std::size_t& written) {
  // Text still staged means `out` is full, and another stretch would overwrite it from the front
  // of `staged_`.
  while (in_used < in_size && staged_begin_ == staged_end_) {
    const std::size_t direct = std::min(in_size - in_used, bytes_with_room_(room - written));
    if (direct > 0) {
      written += static_cast<std::size_t>(decode_(in + in_used, direct, out + written, codes_) - (out + written));
      in_used += direct;
      continue;
    }
    const std::size_t staged = std::min(in_size - in_used, bytes_with_room_(BLOCK_SIZE));
    staged_end_ = static_cast<std::size_t>(decode_(in + in_used, staged, staged_, codes_) - staged_);
    in_used += staged;
    written += Drain(out + written, room - written);
  }
}

bool StreamingRestore::Update(const uint8_t* in, std::size_t in_size, std::size_t& in_used, uint8_t* out,
                              std::size_t room, std::size_t& written) {
  in_used = 0;
  written = Drain(out, room);
  if (foreign_ || !TakeHeader(in, in_size, in_used)) return false;
  // Still null while the header is incomplete: the call then succeeds without text.
  if (decode_ != nullptr) Decode(in, in_size, in_used, out, room, written);
  return true;
}

bool StreamingRestore::Finish(uint8_t* out, std::size_t room, std::size_t& written, bool& done) {
  finishing_ = true;
  written = Drain(out, room);
  done = false;
  if (foreign_ || header_count_ < HEADER_SIZE) return false;
  // A space that ends the spaced text is the text's own.
  if (!ended_ && staged_begin_ == staged_end_) {
    // Staged because `out` may be full; `ended_` keeps a repeated call from adding the space
    // twice.
    if (HeldByteOf(codes_.held) == SPACE) staged_[staged_end_++] = SPACE;
    ended_ = true;
    written += Drain(out + written, room - written);
  }
  done = ended_ && staged_begin_ == staged_end_;
  return true;
}

}  // namespace novrek
