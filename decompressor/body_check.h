// Whether a transformed file is well formed: a read of the whole file that looks for bytes no compressor
// (novrek or novrekf, any type) ever writes.
//
// This finds damage only where it makes such bytes. The format has no checksum and every body decodes, so most
// changed, lost or added bytes still spell some text, and a file cut between two items reads as a shorter
// text: neither is found. What is found is a body that breaks a rule every compressor keeps:
//   - a marker is never the last byte, and the byte after an escape is always one that needs it;
//   - a capital mark stands before a lower-case letter or a group, and the capital it makes is followed by a
//     lower-case letter; a capital followed by 'a'..'y' is always marked;
//   - a carriage return and a line feed are always written as the one code;
//   - types 2 and 3: a line feed before a line-start byte has its line-start space, and only there;
//   - type 2: a punctuation mark always has a space before it, or the line feed it follows.
// A body is checked by one table step per byte, the table built from the decoder's own code expander; nothing
// is allocated and nothing is written.
#pragma once

#include <cstdint>

#include "conversion.h"

namespace novrek {

// The reasons, for messages such as "damaged at byte 1234: <reason>".
inline constexpr char ENDS_AFTER_ESCAPE[] = "the file ends after an escape";
inline constexpr char ENDS_AFTER_CAPITAL_MARK[] = "the file ends after a capital mark";
inline constexpr char NEEDLESS_ESCAPE[] = "an escape before a byte that needs none";
inline constexpr char CAPITAL_MARK_BEFORE_NO_LETTER[] = "a capital mark before no lower-case letter";
inline constexpr char MARKED_CAPITAL_ALONE[] = "a marked capital with no lower-case letter after it";
inline constexpr char UNMARKED_CAPITAL[] = "an unmarked capital before a lower-case letter";
inline constexpr char SPLIT_LINE_BREAK[] = "a carriage return and line feed not written as one code";
inline constexpr char MISSING_LINE_START_SPACE[] = "a line feed without its line-start space";
inline constexpr char STRAY_LINE_START_SPACE[] = "a line-start space before a byte that takes none";
inline constexpr char MISSING_PUNCTUATION_SPACE[] = "a punctuation mark without its space";
inline constexpr char SHORT_HEADER[] = "shorter than a header";
inline constexpr char NO_CONVERSION_TYPE[] = "the first byte is no conversion type";
inline constexpr char NO_MAGIC[] = "no NV after the conversion type";

// The first byte of a file at which it stops being something a compressor writes. Where the file ends too
// early, that is its last byte, the one no compressor ends a body with; for a header that is too short, the
// first byte missing.
struct BodyFault {
  uint64_t offset;     // from the first byte of the file, header included
  const char* reason;  // one of the reasons above
};

enum class CheckVerdict : uint8_t {
  WellFormed,      // nothing that a compressor could not have written
  Damaged,         // `fault` is the first fault
  NotTransformed,  // the header fails: `fault` says where and why
  Unreadable,      // `read_failure` says why; the bytes before it were well formed
};

struct CheckResult {
  CheckVerdict verdict = CheckVerdict::WellFormed;
  BodyFault fault{};
  FileError read_failure{};
};

// Reads `input` from where it stands, just after the header, to its end, as the body of a file of `type` (1, 2
// or 3), and stops at the first fault. The reader of `buffers` is lent for the read.
CheckResult CheckBody(BlockBuffers& buffers, ByteSource& input, ConversionType type);

// The same for a whole file or stream from its first byte on, header included.
CheckResult CheckTransformed(BlockBuffers& buffers, ByteSource& input);

}  // namespace novrek
