// The library's file conversions with the programs' decisions and file handling, for its C and C++ calls.
#pragma once

#include <string>

#include "compressor_chain.h"
#include "text_analysis.h"

namespace novrek {

// How a file call ended, and the words the program prints after the file's name for it (empty when
// converted): a file left alone gets no output, nor does one that failed.
enum class FileEnd { Converted, LeftAlone, Failed };
struct FileReport {
  FileEnd end = FileEnd::Failed;
  std::string message;
};

// As the compressor converts a file for the type argument `types`: a transformed file and a text that fails
// the English test are left alone; any other is converted with the type chosen for it.
FileReport TransformFileAsCompressor(const std::string& input_path, const std::string& output_path,
                                     const TypeChoice& types, const CompressorChain& chain);
// As the decompressor restores a file: one without a header is left alone.
FileReport RestoreFileAsDecompressor(const std::string& input_path, const std::string& output_path);

}  // namespace novrek
