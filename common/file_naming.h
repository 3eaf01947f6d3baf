// Output names: the found name's name part followed by the output extension.
#pragma once

#include <string>
#include <string_view>

namespace novrek {

// The name without its extension: everything before the last dot, where a leading dot starts no extension
// (".profile" is all name part).
inline std::string_view NamePart(std::string_view found_name) {
  std::size_t dot = found_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? found_name : found_name.substr(0, dot);
}

// "." followed by the extension argument, the whole cut to four characters; the default when none is given.
inline std::string OutputExtension(const char* argument, std::string_view default_extension) {
  if (argument == nullptr) return std::string(default_extension);
  return ("." + std::string(argument)).substr(0, 4);
}

inline std::string OutputName(std::string_view found_name, std::string_view extension) {
  return std::string(NamePart(found_name)) + std::string(extension);
}

}  // namespace novrek
