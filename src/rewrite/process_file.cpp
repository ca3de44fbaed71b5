#include "rewrite/process_file.h"

#include "platform/platform.h"
#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"
#include "rewrite/text_file.h"

bool ProcessFile(const std::string& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced) {
  if (!no_info) platform::WriteConsoleLine(path);
  const std::string temp_path = path + ".tmp";
  bool attributes_applied = false;
  try {
    // Declared in this order so that on an error the temporary file is
    // closed first, writing out its buffered lines.
    TextFile input(path, TextFile::Mode::kRead);
    TextFile temp(temp_path, TextFile::Mode::kWrite);
    *total_replaced += CopyLines(input, temp, replacer);
    temp.Flush();
    attributes_applied = temp.ApplyAttributes(input);
    input.Close();
    // The new bytes are on the disk before they take the file's name: a
    // power cut leaves the old file or the whole new one.
    if (attributes_applied) temp.Sync();
    temp.Close();
  } catch (const FileError& error) {
    if (!no_info) {
      platform::WriteConsoleLine("Error processing file");
      platform::WriteConsoleLine("-> " + error.Describe());
    }
    return false;
  }
  return attributes_applied && platform::ReplaceFile(temp_path, path);
}
