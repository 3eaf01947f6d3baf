// Directory search by mask on the standard file-system library.
#include "directory_search.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace novrek {

bool MaskMatches(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point: the latest '*' and where its run ended.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<FoundFile> FindMatches(const std::string& mask) {
  namespace fs = std::filesystem;
  std::size_t slash = mask.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);

  std::vector<FoundFile> found;
  std::error_code error;
  fs::directory_iterator entries(directory.empty() ? fs::path(".") : fs::path(directory), error);
  if (error) return found;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!MaskMatches(pattern, name)) continue;
    std::error_code status_error;
    fs::file_type type = entries->status(status_error).type();
    if (status_error || type == fs::file_type::regular || type == fs::file_type::not_found)
      found.push_back({name, directory + name});
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace novrek
