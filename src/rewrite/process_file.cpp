#include "rewrite/process_file.h"

#include "platform/platform.h"
#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"
#include "rewrite/text_file.h"

bool ProcessFile(const platform::Path& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced) {
  if (!no_info) platform::WriteConsoleLine(path.shown());
  const platform::Path temp_path = path + ".tmp";
  bool attributes_applied = false;
  try {
    // Declared in this order so that on an error the temporary file is
    // closed first, writing out its buffered lines.
    TextFile::Reader input(path);
    TextFile::Writer temp(temp_path);
    *total_replaced += CopyLines(input, temp, replacer);
    input.Close();
    temp.Flush();
    attributes_applied = temp.ApplyAttributes(input.attributes());
    temp.Close();
  } catch (const FileError& error) {
    if (!no_info) {
      platform::WriteConsoleLine("Error processing file");
      platform::WriteConsoleLine("-> " + error.Describe());
    }
    return false;
  }
  // A failed permission step or swap prints nothing more: the file's path
  // line is already out, which is all such a failure shows by design, and the
  // temporary file stays behind complete.
  return attributes_applied && platform::ReplaceFile(temp_path, path);
}
