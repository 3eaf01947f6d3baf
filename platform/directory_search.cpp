// Directory search by mask. POSIX's directory stream rather than the standard library's file-system
// iterator: the latter brings about a megabyte of runtime into each program, which costs resident memory.
#include "directory_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "file_io.h"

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
  std::size_t slash = mask.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);

  std::vector<FoundFile> found;
  DIR* stream = opendir(directory.empty() ? "." : directory.c_str());
  if (stream == nullptr) return found;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    // A temporary output left by a killed run is incomplete: restoring or converting it would pass a torn
    // file off as whole.
    if (name == "." || name == ".." || IsTemporaryOutputName(name) || !MaskMatches(pattern, name)) continue;
    std::string path = directory + name;
    // Followed through links; an entry whose type cannot be learnt stays in, so that opening it says why.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) found.push_back({std::move(name), std::move(path)});
  }
  closedir(stream);
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace novrek
