// The statistics pass on the pool: a crew of workers reads a file in stretches of no order, each worker into
// its own piece of a buffer (the chunk ring's memory, idle while a file is counted), and hands each stretch to
// the caller's counter. Nobody waits for anybody: every worker claims the file's next stretch until the data
// ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"

namespace novrek::engine {

class WorkerPool;

// count(context, worker, data, size), on the worker that read the stretch; `worker` tells the crew's members
// apart, below their number.
using ChunkCounter = void (*)(void* context, int worker, const uint8_t* data, std::size_t size);

// Reads `input` from byte 0 up to `limit` bytes or its end, on up to `members` workers of `pool`, in pieces of
// `memory`. Returns the bytes read, or -1 after a read error (its errno in `read_error`, or
// FileError::CHANGED_WHILE_READ when one read found bytes past where another found the end).
int64_t CountOnCrew(WorkerPool& pool, int members, uint8_t* memory, std::size_t memory_size,
                    const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error);

}  // namespace novrek::engine
