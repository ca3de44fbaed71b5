/*
 * Consumes the arguments from the left with one index: options, one mask argument, then words two
 * at a time.
 */
#include "driver/command_line.h"

#include "text/strings.h"

bool ParseCommandLine(const CodePage& page, const std::vector<std::string>& args, RunState* state) {
  size_t i = 0;
  // Only these two positions are options: "/S" first, "/N" first or second
  // after "/S". Anything else is an ordinary argument.
  if (i < args.size() && EqualsNoCase(args[i], "/S")) {
    state->SubDirs = true;
    ++i;
  }
  if (i < args.size() && EqualsNoCase(args[i], "/N")) {
    state->NoInfo = true;
    ++i;
  }
  std::string masks;
  if (i < args.size()) masks = args[i++];
  // Tested before anything is stored, so a failure leaves the words and masks of `state` untouched
  // but the options set. With "*.txt" "a", one word is left after the mask and the call fails.
  if ((args.size() - i) % 2 != 0) return false;
  for (; i < args.size(); i += 2) {
    state->OrgWords.push_back(args[i]);
    state->DestWords.push_back(args[i + 1]);
  }
  state->FileMasks = SplitMasks(page, masks);
  return true;
}

std::vector<std::string> SplitMasks(const CodePage& page, std::string_view masks) {
  std::vector<std::string> result;
  while (!masks.empty()) {
    size_t semicolon = FindChar(page, masks, ';');
    // Without a further ';' the piece is all that remains.
    std::string_view piece = masks.substr(0, semicolon);
    if (!piece.empty()) result.emplace_back(piece);
    masks = semicolon == kNotFound ? std::string_view() : masks.substr(semicolon + 1);
  }
  return result;
}
