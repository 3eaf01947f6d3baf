// Untyped files: block sources and sinks, a read-only input file and an output that appears only when complete.
// The one include for all of them (the shared types, descriptor I/O, inputs, atomic outputs with their room and
// signal cleanup, the standard descriptors, each in a header of its own), and the first step of a conversion.
#pragma once

#include <string>

#include "atomic_output.h"
#include "descriptor_io.h"
#include "file_types.h"
#include "input_file.h"
#include "interrupt_cleanup.h"
#include "output_space.h"
#include "standard_descriptors.h"

namespace novrek {

// The first step of every file conversion: an output name that the directory cannot hold fails before any work
// is spent on the input; else the input is opened read-only, to be read `passes` times.
bool OpenConversionInput(const std::string& input_path, const std::string& output_path, InputFile& input,
                         FileError& failure, InputFile::Passes passes = InputFile::Passes::One);

}  // namespace novrek
