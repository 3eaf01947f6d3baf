// Directory search by mask: the regular files whose names match, taken once and in byte-wise order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace novrek {

struct FoundFile {
  std::string name;  // the bare name, as shown on the console and used to build the output name
  std::string path;  // where to open it: the mask's directory part followed by the name
};

// '*' matches any run of characters (dots included), '?' exactly one, anything else itself, case-sensitively.
bool MaskMatches(std::string_view pattern, std::string_view name);

// The matches of `mask`, whose last '/' separates a literal directory part from the pattern. Directories,
// devices, pipes and sockets never match; a symbolic link to a regular file does, and so does an entry whose
// type cannot be learnt (a dangling link), so that opening it reports why. A directory that cannot be
// listed has no matches. Temporary outputs (".novrek-" and six letters or digits) never match. The snapshot
// is sorted, so outputs created later in the run are never inputs.
std::vector<FoundFile> FindMatches(const std::string& mask);

}  // namespace novrek
