#pragma once
// The toolbar's definitions and pictures. A definition is a list of entries, each a button
// text and a command text (both NUL-ended), ended by an empty button text; the button text is
// a picture name with an optional prompt in double quotes, which the ToolbarPrompt property
// divides into the status-bar text and the tooltip. The pictures come from a picture archive
// (the IconFile property, "kvtbar.vrf" by default):
//
//   "ZVRF" u16 count, then per picture: u8 name length, the name, u32 size, a BMP file of size
//   bytes (all numbers little-endian).
//
// Every length is checked against the file; a damaged archive is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zep::guife {

struct ToolbarEntry {
  std::string picture;
  std::string prompt;
  int32_t command = 0;  // offset of the command text from the start of the definition
};
// At most size bytes are read; an entry whose texts do not end within them is not one.
std::vector<ToolbarEntry> ParseToolbarDefinition(const char* text, size_t size);

struct ToolbarPromptParts {
  std::string status;
  std::string tooltip;
};
// The prompt divided by the ToolbarPrompt mode (0 None .. 6 SplitVertBar).
ToolbarPromptParts SplitToolbarPrompt(const std::string& prompt, int32_t mode);

struct ToolbarPicture {
  std::string name;
  std::vector<uint8_t> bmp;
};
// The archive's pictures; false (and none) for a damaged archive.
bool ReadPictureArchive(const std::vector<uint8_t>& file, std::vector<ToolbarPicture>& out);
std::vector<uint8_t> WritePictureArchive(const std::vector<ToolbarPicture>& pictures);
// A picture by name: as given, then upper case, then lower case; null when none matches.
const ToolbarPicture* FindPicture(const std::vector<ToolbarPicture>& pictures, const std::string& name);

}  // namespace zep::guife
