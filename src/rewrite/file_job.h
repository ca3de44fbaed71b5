// One file of a run, from the walk that found it to the rename that ends it:
// the work done on it (on any thread) and what came of it, as a value.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "platform/system.h"
#include "rewrite/file_error.h"
#include "rewrite/mutex.h"
#include "rewrite/text_file.h"
#include "text/replacer.h"

/// What a thread keeps from file to file to rewrite files with: the read and
/// write buffers and the Replacer's scratch.
struct FileScratch {
  TextBuffers buffers;
  Replacer::Scratch replacer;
};

/// What came of the work on one file: a value that the committing thread
/// turns into what the run does and says (Rewriter::Conclude).
struct FileOutcome {
  enum class Kind {
    kRewritten,         ///< Complete in its open temporary file, attributes given.
    kNotText,           ///< Not text: left as it was.
    kFailed,            ///< Failed with `error`.
    kAttributesFailed,  ///< Its attributes could not be given: shows its path alone.
    kNameTaken,         ///< Something stands at its temporary name (`error`).
    kOutOfSpace,        ///< The file system ran out of space (`error`).
    kStopped,           ///< A request to stop came.
    kOutOfMemory,       ///< Memory ran out.
  };

  Kind kind = Kind::kFailed;
  std::optional<FileError> error;  // kFailed, kNameTaken, kOutOfSpace.
  bool temp_created = false;       // The temporary file exists, as `temp`.
  platform::FileMetadata temp;
  platform::File file;          // kRewritten: the temporary file, open and complete.
  platform::FileMetadata read;  // kRewritten: the file as it was opened.
  int64_t replaced = 0;         // kRewritten: the replacements made.
  platform::FileId opened;      // The file as it was opened, if it was.
};

class FileJob;

/// Rewrites the file of `job` through `replacer`, working in `scratch`:
/// opens it, reads its first block (a file not text there never has a
/// temporary file), creates place.Temp() exclusively, puts every line
/// through the pairs into it, gives it the file's attributes and starts its
/// write-back. Renames nothing and writes nothing to the console: what came
/// of it is the value returned. Safe to call on several threads at once, on
/// different files.
/// The job is told when the temporary file is being created and once it is
/// (see FileJob::TempId).
FileOutcome RewriteFile(System& sys, const Replacer& replacer, FileJob& job, FileScratch& scratch);

/// One file handed out by the walk: where it is and what the walk found
/// there, then, once some thread has worked on it, its outcome. The place
/// and what was found never change; the outcome is handed over under the
/// job's own mutex.
class FileJob {
 public:
  FileJob(Place place, const platform::EntryInfo& found) : place(std::move(place)), found(found) {}
  FileJob(const FileJob&) = delete;
  FileJob& operator=(const FileJob&) = delete;

  const Place place;
  const platform::EntryInfo found;

  /// The work on the file is done, with `outcome`; wakes a thread waiting.
  void Complete(FileOutcome outcome) LEXSWAP_EXCLUDES(mutex_);
  /// True once Complete has been called (and the outcome not taken since).
  bool Done() LEXSWAP_EXCLUDES(mutex_);
  /// Waits until Done, and takes the outcome: the job is then as if never
  /// worked on.
  FileOutcome TakeOutcome() LEXSWAP_EXCLUDES(mutex_);

  /// The work on the file is about to create its temporary file.
  void CreatingTemp() LEXSWAP_EXCLUDES(mutex_);
  /// The temporary file was created as `id`, or (`id` unknown) was not.
  void TempCreated(const platform::FileId& id) LEXSWAP_EXCLUDES(mutex_);
  /// The identity of the temporary file the work last created, once no
  /// create is under way: a file opened before this is asked is either
  /// that one or not one of this job's. Unknown when none was created.
  platform::FileId TempId() LEXSWAP_EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable done_;
  std::optional<FileOutcome> outcome_ LEXSWAP_GUARDED_BY(mutex_);
  std::condition_variable created_;
  bool creating_ LEXSWAP_GUARDED_BY(mutex_) = false;
  platform::FileId temp_id_ LEXSWAP_GUARDED_BY(mutex_);
};
