// The decompressor's conversion, one for every caller: the file loop, the library and any other front end.
#pragma once

#include <optional>
#include <string>

#include "conversion.h"

namespace novrek {

// The console's word for an input that holds no header.
constexpr char NOT_TRANSFORMED[] = "is not NOVREK-file";

// Reads the three header bytes with one block read. `type` is the header's type, or nothing when the bytes
// are no header (a foreign file, or one shorter than a header); an unreadable input is a failure instead.
ConversionFailure ReadHeader(ByteSource& input, std::optional<ConversionType>& type);

// The text of the body that follows the header in `body`, into `output`.
ConversionFailure RestoreStream(BlockBuffers& buffers, ByteSource& body, ByteSink& output, ConversionType type,
                                ProgressDisplay* display, int64_t progress_base);

// A body read in order to its end, as standard input is: `body_size` bytes, the base of the displays, when
// that is known beforehand (a regular file), else -1 (the displays show 100). On the engine's threads where
// they gain, with the output and displays of RestoreStream; a stream of unknown size goes to them once it
// has proved large enough.
ConversionFailure RestoreStreamInOrder(BlockBuffers& buffers, ByteSource& body, ByteSink& output, ConversionType type,
                                      ProgressDisplay* display, int64_t body_size);

// Standard input, read once in order (`known_size` bytes, or -1 when unknown), into an output that must give
// back whatever it holds: a transformed stream is restored as RestoreStreamInOrder does; anything else is
// written through unchanged (`passed_through`, no display), header bytes and all.
ConversionFailure RestoreOrPassThrough(BlockBuffers& buffers, ByteSource& input, int64_t known_size, ByteSink& output,
                                       ProgressDisplay* display, bool& passed_through);

// An opened input whose header has been read, restored into `output_path`, which takes that name only when the
// output is complete. The progress is shown against the size of the body; a body that does not hold that many
// bytes when it is read fails as changed while it was read. `rules` say whether a file of the name may be
// replaced and whether the commit must reach the disk.
ConversionFailure RestoreOpenedFile(BlockBuffers& buffers, InputFile& input, ConversionType type,
                                    const std::string& output_path, ProgressDisplay* display,
                                    const OutputRules& rules = {});

}  // namespace novrek
