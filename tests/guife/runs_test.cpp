// Whole runs: assembled programs run by zeprun with the GUI front end on the window layer,
// without a display, typed into by the layer's input script. The registry of each run makes
// the window persistent, so that the script can wait for the run's end ("(Inactive)" in the
// title), take the window's picture and close it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/metrics.h"
#include "platform/window/window.h"
#include "tests/guife/gui_run.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/web/scratch_directory.h"

namespace {

using namespace zep::guife::testing;
using zep::web::testing::ScratchDirectory;

TEST(GuiRuns, TheProgramGetsWhatIsTypedIntoItsFields) {
  struct Case {
    const char* input;
    int status;
    const char* picture;
  } cases[] = {
      // Keys typed before a field opens wait for it; Backspace mends a slip.
      {"type ANNX\nkey VK_BACK\ntype A\nkey VK_RETURN\ntype XYZ\nkey VK_RETURN\n", 0, "guiform_right"},
      {"type ANNA\nkey VK_RETURN\ntype XYW\nkey VK_RETURN\n", 7, "guiform_wrong"},
  };
  for (const Case& c : cases) {
    const RunResult run = RunInWindow(Program("GUIFORM"), c.input, c.picture);
    EXPECT_EQ(run.status, c.status) << c.input << run.err;
    EXPECT_FALSE(run.picture.empty()) << "the window's picture at the end";
    // The message lines since the last input stay readable once the window has gone.
    EXPECT_NE(run.err.find("ZEP Service complete at line"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Version 12.08"), std::string::npos) << "the banner came before the input";
  }
}

TEST(GuiRuns, TheMenuExampleTakesItsScreenFields) {
  const RunResult run =
      RunInWindow(std::string(ZEP_EXAMPLES_DIR) + "/MENU.cob",
                  "type 2\nkey VK_TAB\ntype 5\nkey VK_TAB\ntype ANNA\nkey VK_RETURN\nkey VK_RETURN\n", "menu");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty());
}

TEST(GuiRuns, AScreenReadGivesBackWhatTheWindowShows) {
  const RunResult run = RunInWindow(std::string(ZEP_HOSTING_PROGRAMS) + "/SCREENRD.cob", "", "screenrd");
  EXPECT_EQ(run.status, 0) << run.err;
}

// A registry key of the runtime's Defaults set with its value.
std::string Setting(const std::string& key, const std::string& value) {
  return "\n[HKEY_CURRENT_USER\\Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\kvexec\\Defaults\\" +
         key + "]\n@=\"" + value + "\"\n";
}

TEST(GuiRuns, AMenuItemSendsItsKeysToTheProgram) {
  // The menu bar from the MenuBar property: Alt+K opens "Keys", Enter chooses "Anna", whose
  // action text types ANNA and Enter into the first field; the password is typed.
  const std::string menu = Setting("MenuBar\\1\\Name", "&Keys") +
                           Setting("MenuBar\\1\\String", "(&Anna=ANNA\\\\n,-,&Quit=\\\\x)");
  const RunResult run = RunInWindow(Program("GUIFORM"),
                                    "keydown VK_MENU\nkey K\nkeyup VK_MENU\nkey VK_RETURN\n"
                                    "type XYZ\nkey VK_RETURN\n",
                                    "menu_bar", menu);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty());
}

TEST(GuiRuns, AToolbarButtonSendsItsKeysAndTheStatusBarShowsItsText) {
  // The toolbar from the Toolbar property with the pictures shipped beside the library: the
  // button "Ok" types ANNA and Enter. The script waits for the button, then clicks it.
  const std::string toolbar = Setting("Toolbar", "TRUE") + Setting("Toolbar\\1\\Name", "Ok") +
                              Setting("Toolbar\\1\\Prompt", "Send the name|Ok") +
                              Setting("Toolbar\\1\\String", "ANNA\\\\n") + Setting("Toolbar\\2\\Name", "Exit") +
                              Setting("Toolbar\\2\\String", "\\\\x") + Setting("StatusBar", "TRUE") +
                              Setting("StatusBarText", "Ready for a name");
  const RunResult run = RunInWindow(Program("GUIFORM"),
                                    "waitwindow \"Ok\"\nclickwin \"KV/COBOL\" 15 15\ntype XYZ\nkey VK_RETURN\n",
                                    "toolbar", toolbar);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty());
}

// How many pixels of a picture have the colour (ImageMagick's histogram of the file).
int PixelsOfColour(const std::string& picture, const std::string& hex) {
  const std::string command =
      "convert '" + picture + "' -format %c histogram:info:- | grep -i '" + hex + "' | awk -F: '{print $1 + 0}'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  char buffer[32] = {};
  const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe.get());
  return std::atoi(std::string(buffer, n).c_str());
}

TEST(GuiRuns, AToolbarButtonShowsItsPromptAndTooltipUnderThePointer) {
  // ToolbarPrompt SplitVertBar (6): the prompt "Send the name|Ok" gives the status-bar text
  // "Send the name" while the pointer rests on the button and the tooltip "Ok" once it has
  // rested there a while; the window stands at 100, 100, so the button's corner (2, 2 in the
  // toolbar at the top of the client area) is found on the screen past the frame and caption.
  const std::string toolbar = Setting("Toolbar", "TRUE") + Setting("ToolbarPrompt", "6") +
                              Setting("Toolbar\\1\\Name", "Ok") + Setting("Toolbar\\1\\Prompt", "Send the name|Ok") +
                              Setting("Toolbar\\1\\String", "ANNA\\\\n") + Setting("StatusBar", "TRUE") +
                              Setting("StatusBarText", "Ready for a name") + Setting("OffsetX", "100") +
                              Setting("OffsetY", "100");
  const int x = 100 + zep::window::GetSystemMetrics(zep::window::SM_CXFRAME) + 12;
  const int y = 100 + zep::window::GetSystemMetrics(zep::window::SM_CYFRAME) +
                zep::window::GetSystemMetrics(zep::window::SM_CYCAPTION) + 12;
  const std::string at = std::to_string(x) + " " + std::to_string(y);
  const RunResult run = RunInWindow(Program("GUIFORM"),
                                    "waitwindow \"Ok\"\nsnapshot \"KV/COBOL\" prompt_before.png\n"
                                    "move " + at + "\nsnapshot \"KV/COBOL\" prompt_shown.png\nwait 600\n"
                                    "screenshot tooltip_shown.png\nclick " + at + "\ntype XYZ\nkey VK_RETURN\n",
                                    "prompt_end", toolbar);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string dir = ZEP_GUIFE_ARTIFACTS;
  EXPECT_EQ(PixelsOfColour(dir + "/tooltip_shown.png", "#FFFFE1") > 100, true) << "the tooltip's face on the screen";
  EXPECT_EQ(PixelsOfColour(dir + "/prompt_before.png", "#FFFFE1"), 0);
}

// The width and height of a PNG file (its IHDR), or 0 x 0.
std::pair<uint32_t, uint32_t> PictureSize(const std::string& file) {
  const std::string bytes = zep::test::ReadFile(file);
  if (bytes.size() < 24) return {0, 0};
  auto word = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) | static_cast<uint8_t>(bytes[at + 3]);
  };
  return {word(16), word(20)};
}

TEST(GuiRuns, DraggingTheBottomEdgeScalesTheFont) {
  // AutoScale is on by default: a drag of the bottom edge (6) to a taller window searches the
  // font size whose 25 rows best fill it, and the frame then snaps to the 80 x 25 grid of that
  // font, wider as well as taller.
  const RunResult run = RunInWindow(Program("GUIFORM"),
                                    "type ANNA\nkey VK_RETURN\ntype XYZ\nkey VK_RETURN\n"
                                    "waitwindow \"KV/COBOL (Inactive)\"\n"
                                    "snapshot \"KV/COBOL (Inactive)\" unscaled.png\n"
                                    "size \"KV/COBOL (Inactive)\" 6 648 700\n",
                                    "scaled");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto before = PictureSize(std::string(ZEP_GUIFE_ARTIFACTS) + "/unscaled.png");
  const auto after = PictureSize(run.picture);
  EXPECT_GT(after.first, before.first) << "the width follows the height";
  EXPECT_GT(after.second, before.second);
  EXPECT_LE(after.second, 700u) << "never taller than the drag asked";
}

TEST(GuiRuns, WithoutAutoScaleASmallerWindowScrolls) {
  // AutoScale off: the font stays; a drag of the bottom-right corner to a smaller window
  // shows as many cells as fit, and the frame's scroll bars reach the rest of the 80 x 25
  // screen and the 100 lines of its scroll buffer.
  const RunResult run = RunInWindow(Program("GUIFORM"),
                                    "type ANNA\nkey VK_RETURN\ntype XYZ\nkey VK_RETURN\n"
                                    "waitwindow \"KV/COBOL (Inactive)\"\n"
                                    "snapshot \"KV/COBOL (Inactive)\" unscrolled.png\n"
                                    "size \"KV/COBOL (Inactive)\" 8 400 300\n",
                                    "scrolled", Setting("AutoScale", "FALSE") + Setting("ScrollBufferSize", "100"));
  EXPECT_EQ(run.status, 0) << run.err;
  const auto before = PictureSize(std::string(ZEP_GUIFE_ARTIFACTS) + "/unscrolled.png");
  const auto after = PictureSize(run.picture);
  EXPECT_LT(after.first, before.first);
  EXPECT_LT(after.second, before.second);
  EXPECT_LE(after.first, 400u + 16u) << "the grid that fits, with the bar beside it";
}

// A BMP file of width x height pixels of one colour (24 bits, rows bottom-up).
std::string SolidBmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  const int row = (width * 3 + 3) / 4 * 4;
  std::string f;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  f = "BM";
  put(static_cast<uint32_t>(54 + row * height), 4), put(0, 4), put(54, 4), put(40, 4), put(width, 4);
  put(height, 4), put(1, 2), put(24, 2), put(0, 4), put(static_cast<uint32_t>(row * height), 4);
  put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) f += std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    f.append(static_cast<size_t>(row - width * 3), '\0');
  }
  return f;
}

TEST(GuiRuns, TheLogoBitmapStandsInTheMiddleOfTheScreen) {
  ScratchDirectory pictures("guife-logo");
  const std::string logo = pictures.Write("logo.bmp", SolidBmp(64, 32, 200, 30, 30));
  const RunResult run = RunInWindow(Program("GUIFORM"), "type ANNA\nkey VK_RETURN\ntype XYZ\nkey VK_RETURN\n", "logo",
                                    Setting("LogoBitmap", logo));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty());
}

TEST(GuiRuns, PopupWindowsOverABoxTakeTheirInput) {
  // "Name" is opened after everything else is shown: its picture has both windows, the box
  // beneath them and the prompt. The end picture shows the main screen back, "BACK" at the
  // position saved when the windows opened.
  const RunResult run = RunInWindow(Program("POPUPS"),
                                    "waitwindow \"Name\"\nsnapshot \"KV/COBOL\" popups_open.png\n"
                                    "type ANNA\nkey VK_RETURN\n",
                                    "popups_closed");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty());
  EXPECT_TRUE(std::filesystem::exists(std::string(ZEP_GUIFE_ARTIFACTS) + "/popups_open.png"));
}

}  // namespace
