// Whole reads and writes on a descriptor, through the signals that interrupt them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_types.h"

namespace novrek {

// Fills as much of the buffer as the descriptor yields before its end, retrying a read that a signal
// interrupted: the count, fewer than `size` only at the end, or -1 with the read's errno in `error` (and still
// in errno). ReadFull reads from the descriptor's position and moves it; ReadFullAt reads from `offset` and
// leaves the position alone, the body of every ReadAt.
std::ptrdiff_t ReadFull(int fd, uint8_t* buffer, std::size_t size, int& error);
std::ptrdiff_t ReadFullAt(int fd, uint64_t offset, uint8_t* buffer, std::size_t size, int& error);
// Writes every byte, retrying a write that a signal interrupted: 0, or the reason it could not.
int WriteFull(int fd, const uint8_t* data, std::size_t size);
// The same for several pieces, in as few calls as the system takes (writev): the pieces stored whole, and in
// `error` 0 or the reason the next one could not be.
std::size_t WritePiecesFull(int fd, const OutputPiece* pieces, std::size_t count, int& error);

}  // namespace novrek
