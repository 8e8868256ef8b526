// The runtime's ANSI/OEM conversion as a program meets it: OemToAnsi, AnsiToOem and their Buff
// forms, the euro pair of the settings, texts crossing the argument boundary when the
// program's texts are OEM, and the characters of panel forms' key events.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/window/input.h"
#include "platform/window/messages.h"
#include "platform/window/window.h"
#include "tests/windowing/form_writer.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/form_builder.h"

namespace zep::kaz {
namespace {

using testing::Big64;
using testing::BoxRecorder;
using testing::Create;
using testing::CreateWindowArgs;
using testing::FormSource;
using testing::GuiThread;
using testing::Item;
using testing::OrderEntryForm;
using testing::WriteForm;

// One character through a code page by iconv: the byte of `to` that shows the character the
// byte of `from` shows, or -1 when `to` has none (or `from` leaves the byte undefined).
int IconvByte(const char* from, const char* to, uint8_t byte) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  char out[4] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1) || outLeft != sizeof out - 1) return -1;
  return static_cast<uint8_t>(out[0]);
}

// Calls a conversion entry: source item, destination item of `room` bytes, and for the Buff
// forms a count. The destination's bytes as the program holds them.
std::string Convert(GuiThread& gui, const char* entry, const std::string& source, uint32_t room, int count = -1) {
  Item from(static_cast<uint32_t>(source.size()), 16), to(room, 16), n(10, 1, 10);
  from.bytes = source;
  std::vector<Descriptor> list{Descriptor{}, from.Bind(), to.Bind()};
  if (count >= 0) {
    n.bytes = std::string(10 - std::to_string(count).size(), '0') + std::to_string(count);
    list.push_back(n.Bind());
  }
  auto call = gui.Post(entry, list);
  GuiThread::Wait(*call);
  EXPECT_EQ(call->block.result, 0) << entry;
  return to.bytes;
}

std::string AllHighBytes() {
  std::string s;
  for (int b = 0x80; b < 0x100; ++b) s.push_back(static_cast<char>(b));
  return s;
}

TEST(CodePageEntries, EveryCharacterBothCodePagesShowKeepsItsFaceBothWays) {
  BoxRecorder boxes;
  GuiThread gui("");
  ASSERT_EQ(gui.initResult(), 0);
  const std::string high = AllHighBytes();
  const std::string toOem = Convert(gui, "KF0C9", high, 128);
  const std::string toAnsi = Convert(gui, "KF066", high, 128);
  int checked = 0;
  for (int i = 0; i < 128; ++i) {
    const uint8_t b = static_cast<uint8_t>(0x80 + i);
    const int oem = IconvByte("CP1252", "CP437", b);
    ASSERT_NE(oem, -2) << "iconv lacks CP1252 or CP437";
    if (oem >= 0) {
      EXPECT_EQ(static_cast<uint8_t>(toOem[static_cast<size_t>(i)]), oem) << "ANSI " << int(b);
      ++checked;
    }
    const int ansi = IconvByte("CP437", "CP1252", b);
    if (ansi >= 0) {
      EXPECT_EQ(static_cast<uint8_t>(toAnsi[static_cast<size_t>(i)]), ansi) << "OEM " << int(b);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);  // the oracle covered the letters both pages share
  EXPECT_TRUE(boxes.Take().empty());
}

TEST(CodePageEntries, HandWorkedCharactersAndTheEuro) {
  BoxRecorder boxes;
  GuiThread gui("");
  struct Case {
    const char* entry;
    std::string source;
    std::string expected;
  } cases[] = {
      {"KF0C9", "Caf\xE9", "Caf\x82"},    // é: ANSI E9, OEM 82
      {"KF0C9", "\xC4\xFC\xDF", "\x8E\x81\xE1"},  // Ä ü ß
      {"KF0C9", "\xA3\xB0", "\x9C\xF8"},  // £ °
      {"KF0C9", "\x80", "\xD5"},          // the euro: ANSI 80 and the OEM page's 0xD5 pair up
      {"KF066", "Caf\x82", "Caf\xE9"},
      {"KF066", "\x8E\x81\xE1", "\xC4\xFC\xDF"},
      {"KF066", "\xD5", "\x80"},
      {"KF066", "\xC9\xCD\xBB", "???"},  // box drawing has no ANSI face and no best fit
  };
  for (const Case& c : cases) {
    const std::string out = Convert(gui, c.entry, c.source, static_cast<uint32_t>(c.expected.size()));
    EXPECT_EQ(out, c.expected) << c.entry << " " << c.source;
  }
}

TEST(CodePageEntries, BuffFormsConvertTheirCountWithinTheDestination) {
  BoxRecorder boxes;
  GuiThread gui("");
  struct Case {
    const char* entry;
    std::string source;
    int count;
    uint32_t room;
    std::string expected;
  } cases[] = {
      {"KF0CA", "\xE9\xE9\xE9", 2, 5, "\x82\x82   "},   // two of three, the rest blank
      {"KF0CA", "ab\xE9   ", 0, 4, "ab\x82 "},         // 0: the source item's length, here cut to 4
      {"KF0CA", "\xE9\xE9\xE9\xE9", 9, 3, "\x82\x82\x82"},  // never past the destination
      {"KF067", "\x82\x82", 0, 6, "\xE9\xE9    "},
      {"KF066", "\x82x", 0, 1, "\xE9"},  // the plain form: the text, cut to the destination
  };
  for (const Case& c : cases) {
    const bool counted = std::string(c.entry) == "KF0CA" || std::string(c.entry) == "KF067";
    const std::string out = Convert(gui, c.entry, c.source, c.room, counted ? c.count : -1);
    EXPECT_EQ(out, c.expected) << c.entry << " count " << c.count;
  }
}

TEST(CodePageEntries, TheEuroPairFollowsTheSettings) {
  struct Case {
    const char* settings;
    uint8_t ansi, oemOfAnsi;  // ANSI byte and its OEM image
    uint8_t oem, ansiOfOem;   // OEM byte and its ANSI image
  } cases[] = {
      {"", 0x80, 0xD5, 0xD5, 0x80},
      // Without euro support neither page has the other's euro: the best fit is '?'.
      {"[Internationalization]\nEuroSupport=FALSE\n", 0x80, '?', 0xD5, '?'},
      {"[Internationalization]\nEuroCodePointOem=238\n", 0x80, 0xEE, 0xEE, 0x80},
      {"[Internationalization]\nEuroCodePointAnsi=164\nEuroCodePointOem=213\n", 0xA4, 0xD5, 0xD5, 0xA4},
  };
  for (const Case& c : cases) {
    BoxRecorder boxes;
    GuiThread gui(c.settings);
    EXPECT_EQ(static_cast<uint8_t>(Convert(gui, "KF0C9", std::string(1, static_cast<char>(c.ansi)), 1)[0]),
              c.oemOfAnsi)
        << c.settings;
    EXPECT_EQ(static_cast<uint8_t>(Convert(gui, "KF066", std::string(1, static_cast<char>(c.oem)), 1)[0]),
              c.ansiOfOem)
        << c.settings;
  }
}

// A form of the example, built from its file; 0 when it could not be built.
HWND OrderForm(GuiThread& gui, bool panel) {
  const std::vector<uint8_t> bytes = WriteForm(OrderEntryForm(870), FormSource::kProgramData);
  CreateWindowArgs args(std::string(bytes.begin(), bytes.end()), false);
  args.panel.bytes = panel ? "1" : "0";
  return Create(gui, args);
}

TEST(ProgramTexts, OemTextsAreConvertedAtTheArgumentBoundary) {
  struct Case {
    const char* settings;  // the engine's texts are OEM
    std::string windowText;  // what the window shows (UTF-8) for the program's "Caf\x82"
  } cases[] = {
      {"[KAZRT]\nUseOemConversion=TRUE\n", "Caf\xC3\xA9"},
      // The setting off: the runtime takes the program's texts as ANSI, as the setting says.
      {"", "Caf\xE2\x80\x9A"},
  };
  for (const Case& c : cases) {
    BoxRecorder boxes;
    GuiThread gui(c.settings);
    HWND form = OrderForm(gui, false);
    ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
    Item handle(10, 1, 10), text(4, 16);
    handle.bytes = std::string(10 - std::to_string(form).size(), '0') + std::to_string(form);
    text.bytes = "Caf\x82";
    std::vector<Descriptor> set{Descriptor{}, handle.Bind(), text.Bind()};
    GuiThread::Wait(*gui.Post("KF07D", set));
    std::string shown;
    gui.OnGui([&] { shown = window::GetWindowText(form); });
    EXPECT_EQ(shown, c.windowText) << c.settings;
    // And back: the window's text reaches the program as it gave it.
    Item rc(10, 1, 10), out(8, 16);
    std::vector<Descriptor> get{Descriptor{}, rc.Bind(), handle.Bind(), out.Bind()};
    GuiThread::Wait(*gui.Post("KF04F", get));
    EXPECT_EQ(out.bytes, "Caf\x82    ") << c.settings;
    gui.OnGui([&] { DestroyForm(form); });
  }
}

TEST(ProgramTexts, PanelKeyEventsCarryTheProgramsOemCharacter) {
  BoxRecorder boxes;
  GuiThread gui("");
  HWND form = OrderForm(gui, true);
  ASSERT_NE(form, 0u) << ::testing::PrintToString(boxes.Take());
  struct Case {
    uint32_t typed;     // the character the edit gets
    uint32_t received;  // the character in the program's event
  } cases[] = {{0xE9, 0x82}, {'A', 'A'}, {0xA3, 0x9C}, {0x80, 0xD5}};
  for (const Case& c : cases) {
    size_t queued = 0;
    gui.OnGui([&] {
      App().queue.DiscardAll();
      window::SendMessage(window::GetDlgItem(form, 101), window::WM_CHAR, c.typed, 0);
      queued = App().queue.Count();
    });
    ASSERT_EQ(queued, 1u) << c.typed;  // the character's event, and nothing else
    Item rc(10, 1, 10), record(32, 16), payload(309, 16);
    std::vector<Descriptor> list{Descriptor{}, rc.Bind(), record.Bind(), payload.Bind()};
    auto call = gui.Post("KF093", list);
    GuiThread::Wait(*call);
    ASSERT_EQ(call->block.result, 0);
    EXPECT_EQ(Big64(record.bytes, 8), (uint64_t{window::WM_CHAR} << 16) | c.received) << c.typed;
  }
  gui.OnGui([&] { DestroyForm(form); });
}

}  // namespace
}  // namespace zep::kaz
