// The state of one run: options, word pairs, masks and the running total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Filled from the command line; afterwards only TotalReplaced changes.
struct RunState {
  bool SubDirs = false;                ///< "/S": also walk every subdirectory.
  bool NoInfo = false;                 ///< "/N": write nothing to the console.
  int64_t TotalReplaced = 0;           ///< Sum of all replacements of the run.
  std::vector<std::string> OrgWords;   ///< First word of each pair.
  std::vector<std::string> DestWords;  ///< Second word of each pair.
  std::vector<std::string> FileMasks;  ///< The masks in order, none empty.
};
