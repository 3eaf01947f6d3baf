/*
 * Checks the output's name, then opens the input.
 */
#include "file_io.h"

#include <string>

namespace novrek {

bool OpenConversionInput(const std::string& input_path, const std::string& output_path, InputFile& input,
                         FileError& failure, InputFile::Passes passes) {
  // A refused name short-circuits: `input` stays unopened and `failure` concerns the output.
  return CheckOutputName(output_path, failure) && input.Open(input_path, failure, passes);
}

}  // namespace novrek
