// The decompressor's conversion, one for every caller: the file loop, the library and any other front end.
#pragma once

#include <optional>
#include <string>

#include "conversion.h"

namespace novrek {

// Reads the three header bytes with one block read. `type` is the header's type, or nothing when the bytes
// are no header (a foreign file, or one shorter than a header); an unreadable input is a failure instead.
ConversionFailure ReadHeader(ByteSource& input, std::optional<ConversionType>& type);

// The text of the body that follows the header in `body`, into `output`.
ConversionFailure RestoreStream(BlockBuffers& buffers, ByteSource& body, ByteSink& output, ConversionType type,
                                ProgressDisplay* display, int64_t progress_base);

// An opened input whose header has been read, restored into `output_path`, which takes that name only when the
// output is complete. The progress is shown against the size of the body; a body that does not hold that many
// bytes when it is read fails as changed while it was read.
ConversionFailure RestoreOpenedFile(BlockBuffers& buffers, InputFile& input, ConversionType type,
                                    const std::string& output_path, ProgressDisplay* display);

}  // namespace novrek
