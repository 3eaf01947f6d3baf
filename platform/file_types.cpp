/*
 * Words a FileError as one line of text.
 */
#include "file_types.h"

#include <cstring>
#include <string>

namespace novrek {

std::string DescribeFailure(const FileError& failure) {
  if (failure.error == FileError::CHANGED_WHILE_READ) return "changed while it was read";
  // NOT_REGULAR_FILE is -1, no errno value, so strerror has no text for it and the reason is given
  // here.
  const char* reason = failure.error == FileError::NOT_REGULAR_FILE ? "not a regular file" : std::strerror(failure.error);
  std::string place = failure.directory != nullptr ? std::string(" in ") + failure.directory : std::string();
  return std::string("cannot ") + failure.operation + place + ": " + reason;
}

}  // namespace novrek
