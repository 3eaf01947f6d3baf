// Outputs that appear only when complete, under the rules of what they may replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_types.h"
#include "output_space.h"

namespace novrek {

// What an output may do to a file of its name, and how sure its commit is.
struct OutputRules {
  // False: a file of the name, there at Create or by the time of Commit, is never replaced; the output fails
  // ("cannot create: File exists") and the file stays as it is.
  bool replace = true;
  // True: every commit reaches the disk before it returns, the data before the name and the directory after
  // it, so that the input may be removed; otherwise only a commit that replaces a file is flushed.
  bool durable = false;
};

// An output written into a temporary file in its target directory that takes its name at Commit: a new name
// is given to an unnamed file (O_TMPFILE) in one link, where the file system allows it, and an existing file
// is replaced by a rename from a temporary name. Until then a file of that name is untouched; Discard, the
// destructor and an interrupting signal remove a named temporary file, and an unnamed one goes with its
// descriptor, so no partial output is ever left behind. Each output owns its temporary file, so several may
// be open at once, from several threads too (up to MAX_OPEN_OUTPUTS with a temporary name; Create fails
// beyond that). The temporary file is readable by its owner alone until Commit gives it its final mode.
class AtomicOutputFile : public ByteSink {
 public:
  static constexpr int MAX_OPEN_OUTPUTS = 64;

  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile() override { Discard(); }

  // Refuses to replace an existing regular file that its owner may not write, or that this process could not
  // open for writing ("cannot create: Permission denied"), although the rename onto it would need only the
  // directory's permission.
  bool Create(const std::string& path, FileError& failure, const OutputRules& rules = {});
  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  std::size_t WritePieces(const OutputPiece* pieces, std::size_t count) override;
  bool SurelyTakes(std::size_t size) override { return room_.SurelyTakes(fd_, size); }
  // The reason of the first failed WriteBlock.
  FileError WriteFailure() const override { return {"write", write_error_}; }
  // Closes the temporary file and gives it the path given to Create. With `source`, the output takes
  // its permissions, its group where the process may give it, its times, and when run by root its owner;
  // without, the mode that the umask leaves of 0666. A rename that replaces an existing file is made durable:
  // the data is flushed to the disk before it and the directory after it.
  bool Commit(const FileMetadata& source, FileError& failure) { return Finish(&source, failure); }
  bool Commit(FileError& failure) { return Finish(nullptr, failure); }
  void Discard();

 private:
  bool CreateNamed(FileError& failure);
  bool NameUnnamed(FileError& failure);
  template <typename Name>
  bool NameTemporary(FileError& failure, Name name);
  bool Finish(const FileMetadata* source, FileError& failure);
  bool FinishNamed(FileError& failure);
  bool RenameTemporary(const char* temporary, FileError& failure) const;
  void ReleaseSlot();

  int fd_ = -1;
  int slot_ = -1;  // the registration of a named temporary file for the signal cleanup
  int write_error_ = 0;
  OutputRoom room_;
  SpaceAhead space_;
  bool replaces_ = false;  // a file of the output's name existed at Create
  bool unnamed_ = false;   // the file has no name yet (a new output): nothing to clean up
  OutputRules rules_;
  std::string path_;
};

// Fails for an output name that the file system cannot hold, a last component longer than its directory
// allows (ENAMETOOLONG): callers check it before any work is spent on the file, since only the final rename
// would fail.
bool CheckOutputName(const std::string& path, FileError& failure);

// Whether `name` is that of a temporary output (".novrek-" and six letters or digits): such leftovers of a
// killed run are never inputs.
bool IsTemporaryOutputName(std::string_view name);

}  // namespace novrek
