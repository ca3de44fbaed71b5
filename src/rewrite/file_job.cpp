#include "rewrite/file_job.h"

#include <new>
#include <utility>

#include "rewrite/rewrite_lines.h"

namespace {

using Kind = FileOutcome::Kind;

// What the reading of a file that ended before its end makes of the file.
Kind KindOf(TextReader::Ended ended) {
  return ended == TextReader::Ended::kStopped ? Kind::kStopped : Kind::kNotText;
}

// The work of RewriteFile, which raises what the text files raise.
void RewriteOrRaise(System& sys, const Replacer& replacer, FileJob& job, FileScratch& scratch,
                    FileOutcome* out) {
  const Place& place = job.place;
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines, and then the file read.
  TextReader input(sys, place, scratch.buffers);
  out->opened = input.metadata().id;
  std::optional<TextWriter> temp;
  const auto create = [&] {
    job.CreatingTemp();
    try {
      temp.emplace(sys, place.Temp(), scratch.buffers);
    } catch (...) {
      job.TempCreated({});
      throw;
    }
    out->temp_created = true;
    out->temp = temp->metadata();
    job.TempCreated(out->temp.id);
  };
  try {
    input.ReadMore();
  } catch (const FileError& error) {
    // A read error leaves the temporary file made, empty, as a read error
    // later leaves it with what was written.
    if (error.cause() == platform::ErrorCause::kRead) create();
    throw;
  } catch (const std::bad_alloc&) {
    // So does running out of memory.
    create();
    throw;
  }
  if (input.ended() != TextReader::Ended::kNo) {
    out->kind = KindOf(input.ended());
    return;
  }
  create();
  out->replaced = RewriteLines(input, *temp, replacer, scratch.replacer);
  // A later block not text, or a request to stop: the lines copied so far
  // go with the temporary file.
  if (input.ended() != TextReader::Ended::kNo) {
    out->kind = KindOf(input.ended());
    return;
  }
  temp->Flush();
  // A failed permission step leaves the temporary file complete beside the
  // file.
  if (!temp->ApplyAttributes(input).ok()) {
    out->kind = Kind::kAttributesFailed;
    return;
  }
  input.Close();
  out->read = input.metadata();
  out->file = temp->Release();
  // Its bytes go to the disk while later files are rewritten, so that the
  // group's flush has little left to wait for.
  sys.StartWriteBack(out->file);
  out->kind = Kind::kRewritten;
}

Kind KindOf(const FileError& error) {
  if (error.cause() == platform::ErrorCause::kExists) return Kind::kNameTaken;
  return error.status().OutOfSpace() ? Kind::kOutOfSpace : Kind::kFailed;
}

}  // namespace

FileOutcome RewriteFile(System& sys, const Replacer& replacer, FileJob& job, FileScratch& scratch) {
  FileOutcome out;
  try {
    RewriteOrRaise(sys, replacer, job, scratch, &out);
  } catch (const FileError& error) {
    out.kind = KindOf(error);
    out.error = error;
  } catch (const std::bad_alloc&) {
    out.kind = Kind::kOutOfMemory;
  }
  return out;
}

void FileJob::Complete(FileOutcome outcome) {
  // Woken under the lock: the waiter may destroy the job as soon as it has
  // the lock again.
  MutexLock lock(mutex_);
  outcome_ = std::move(outcome);
  done_.notify_all();
}

bool FileJob::Done() {
  MutexLock lock(mutex_);
  return outcome_.has_value();
}

FileOutcome FileJob::TakeOutcome() {
  MutexLock lock(mutex_);
  while (!outcome_) lock.Wait(done_);
  FileOutcome outcome = std::move(*outcome_);
  outcome_.reset();
  return outcome;
}

void FileJob::CreatingTemp() {
  MutexLock lock(mutex_);
  creating_ = true;
}

void FileJob::TempCreated(const platform::FileId& id) {
  MutexLock lock(mutex_);
  creating_ = false;
  if (id.known) temp_id_ = id;
  created_.notify_all();
}

platform::FileId FileJob::TempId() {
  MutexLock lock(mutex_);
  while (creating_) lock.Wait(created_);
  return temp_id_;
}
