/*
 * Turns toolbar definition text into entries, divides a prompt between the status bar and the
 * tooltip, and converts picture archives to and from bytes. The functions share no state. The
 * pointer FindPicture returns refers into the list it was given, so it holds only while that list
 * is unchanged.
 */
#include "guife/toolbar.h"

#include <cstring>

#include "guife/menu_definitions.h"

namespace zep::guife {

std::vector<ToolbarEntry> ParseToolbarDefinition(const char* text, size_t size) {
  std::vector<ToolbarEntry> entries;
  size_t at = 0;
  while (at < size && text[at] != '\0') {
    const void* buttonEnd = std::memchr(text + at, '\0', size - at);
    if (buttonEnd == nullptr) break;
    // The command text starts right after the button text's NUL. For "A\0B\0\0" the first entry
    // gets command 2 and the scan resumes at 4, where the empty button text ends the list.
    const size_t command = static_cast<const char*>(buttonEnd) - text + 1;
    if (command >= size) break;
    const void* commandEnd = std::memchr(text + command, '\0', size - command);
    if (commandEnd == nullptr) break;
    const NameAndPrompt np = SplitNameAndPrompt(text + at);
    entries.push_back({np.name, np.prompt, static_cast<int32_t>(command)});
    at = static_cast<const char*>(commandEnd) - text + 1;
  }
  return entries;
}

ToolbarPromptParts SplitToolbarPrompt(const std::string& prompt, int32_t mode) {
  // Only the status part loses its outer blanks and tabs. In mode 6, "Save |Save file" gives
  // "Save" and "Save file"; without the bar, the whole prompt becomes the status.
  auto split = [&](char at) {
    ToolbarPromptParts p;
    const size_t cut = prompt.find(at);
    if (cut == std::string::npos) {
      p.status = prompt;
    } else {
      p.status = prompt.substr(0, cut);
      p.tooltip = prompt.substr(cut + 1);
    }
    size_t b = 0, e = p.status.size();
    while (b < e && (p.status[b] == ' ' || p.status[b] == '\t')) ++b;
    while (e > b && (p.status[e - 1] == ' ' || p.status[e - 1] == '\t')) --e;
    p.status = p.status.substr(b, e - b);
    return p;
  };
  switch (mode) {
    case 0:
      return {};
    case 2:
      return {"", prompt};
    case 3:
      return {prompt, prompt};
    case 4:
      return split('\n');
    case 5:
      return split(':');
    case 6:
      return split('|');
    default:
      return {prompt, ""};
  }
}

namespace {
// Reads from the highest byte down, so bytes 34 12 give 0x1234. The caller must first check that
// they lie within the file.
uint32_t Le(const std::vector<uint8_t>& f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | f[at + static_cast<size_t>(i)];
  return v;
}
void PutLe(std::vector<uint8_t>& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

bool ReadPictureArchive(const std::vector<uint8_t>& file, std::vector<ToolbarPicture>& pictures) {
  pictures.clear();
  // Pictures gather here and move to the caller only after the last check, so a failure halfway
  // leaves the caller's list empty.
  std::vector<ToolbarPicture> out;
  if (file.size() < 6 || std::memcmp(file.data(), "ZVRF", 4) != 0) return false;
  const uint32_t count = Le(file, 4, 2);
  size_t at = 6;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 1 > file.size()) return false;
    const size_t nameLength = file[at++];
    if (nameLength == 0 || nameLength > file.size() - at) return false;
    ToolbarPicture p;
    p.name.assign(reinterpret_cast<const char*>(file.data() + at), nameLength);
    at += nameLength;
    if (4 > file.size() - at) return false;
    const size_t size = Le(file, at, 4);
    at += 4;
    // at never exceeds the file size here, so the subtraction cannot wrap.
    if (size > file.size() - at) return false;
    p.bmp.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    out.push_back(std::move(p));
  }
  if (at != file.size()) return false;
  pictures = std::move(out);
  return true;
}

std::vector<uint8_t> WritePictureArchive(const std::vector<ToolbarPicture>& pictures) {
  std::vector<uint8_t> f = {'Z', 'V', 'R', 'F'};
  PutLe(f, static_cast<uint32_t>(pictures.size()), 2);
  for (const ToolbarPicture& p : pictures) {
    f.push_back(static_cast<uint8_t>(p.name.size()));
    f.insert(f.end(), p.name.begin(), p.name.end());
    PutLe(f, static_cast<uint32_t>(p.bmp.size()), 4);
    f.insert(f.end(), p.bmp.begin(), p.bmp.end());
  }
  return f;
}

const ToolbarPicture* FindPicture(const std::vector<ToolbarPicture>& pictures, const std::string& name) {
  std::string upper = name, lower = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each spelling is tried against the whole list before the next, so an exact match late in the
  // list wins over an upper-case one before it. Stored names are not folded: "sAVE" does not find
  // "Save".
  for (const std::string& n : {name, upper, lower}) {
    for (const ToolbarPicture& p : pictures) {
      if (p.name == n) return &p;
    }
  }
  return nullptr;
}

}  // namespace zep::guife
