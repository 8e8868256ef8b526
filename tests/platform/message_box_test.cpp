/*
 * Checks what a message box without a screen answers and prints, alone and under a suppression
 * hook. ShowMessageBox writes "title: text" to the stream it is given and returns a button number.
 * A hook set for the calling thread can refuse the box, which then returns 0 and prints nothing,
 * or let it through, and reports each step as a line. The thread is given a raw hook pointer, so
 * the hook must stay alive until it is replaced or cleared.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace zep::platform {
namespace {

using Lines = std::vector<std::string>;

// Collects what a box writes to its error stream.
class ErrorStream {
 public:
  ErrorStream() : file_(std::tmpfile()) {}
  ~ErrorStream() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string Text() {
    // Output must be flushed or the position moved before the same stream is read. Reading
    // restarts at the first byte, so the result is everything written so far.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(MessageBoxTest, WithoutAHookTheDefaultButtonAnswers) {
  struct Case {
    uint32_t style;
    int answer;
  };
  // MB_DEFBUTTONn picks the nth button of the set, so abort/retry/ignore with the second gives
  // IDRETRY. A number beyond the last button falls back to the first.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_OK | MB_DEFBUTTON4, IDOK},
      {0x50010, IDOK},  // error icon, topmost, foreground
  };
  for (const Case& c : cases) {
    ErrorStream errors;
    EXPECT_EQ(ShowMessageBox(c.style, "KV/COBOL", "Some text.", errors.get()), c.answer) << std::hex << c.style;
    EXPECT_EQ(errors.Text(), "KV/COBOL: Some text.\n");
  }
}

class DialogSuppressionTest : public ::testing::Test {
 protected:
  // The assignment destroys the previous hook before the new one is registered, so no box may be
  // shown between these two statements.
  void Install(uint32_t method) {
    hook_ =
        std::make_unique<DialogSuppressionHook>(method, [this](const std::string& line) { lines_.push_back(line); });
    SetThreadDialogHook(hook_.get());
  }
  // Runs before the fixture's members are destroyed, so the thread is not left with a pointer to a
  // dead hook.
  void TearDown() override { SetThreadDialogHook(nullptr); }

  std::unique_ptr<DialogSuppressionHook> hook_;
  Lines lines_;
};

TEST_F(DialogSuppressionTest, TheMethodDecidesTheAnswer) {
  // The double space before "containing" is part of the expected text, and the activation line
  // carries no title.
  const std::string created = "A dialog or message box named \"Title\"  containing \"Body\" was ";
  const std::string activated = "A dialog or message box  containing \"Body\" was ";
  struct Case {
    uint32_t method;
    uint32_t style;
    int answer;
    bool shown;
    Lines lines;
  };
  // Method 1 refuses the box. Method 2 closes it, which answers Cancel where there is such a
  // button, OK for a lone OK, and otherwise the default. Methods 3 and 7 leave the default button
  // to answer. 0x12 and 0x81 answer as 2 and 1 do, with a CBT line ahead of each ordinary line.
  const Case cases[] = {
      {1, MB_OK, 0, false, {created + "suppressed (failed creation)"}},
      {2, MB_OK, IDOK, true, {created + "allowed to be created", activated + "automatically closed upon activation"}},
      {2,
       MB_OKCANCEL,
       IDCANCEL,
       true,
       {created + "allowed to be created", activated + "automatically closed upon activation"}},
      {2,
       MB_YESNO | MB_DEFBUTTON2,
       IDNO,
       true,  // cannot be closed: its default answers
       {created + "allowed to be created", activated + "automatically closed upon activation"}},
      {3, MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, true, {created + "allowed to be created", activated + "activated"}},
      {7, MB_YESNO, IDYES, true, {created + "allowed to be created", activated + "activated"}},
      {0x12,
       MB_OKCANCEL,
       IDCANCEL,
       true,
       {"CBT -  nCode: HCBT_CREATEWND, task: <h>, name: \"Title\" text: \"Body\"  [Dialog: NOT blocking creation!]",
        created + "allowed to be created",
        "CBT -  nCode: HCBT_ACTIVATE, task: <h>, name: \"\" text: \"Body\"  [Dialog: closing!]",
        activated + "automatically closed upon activation"}},
      {0x81,
       MB_OK,
       0,
       false,
       {"CBT -  nCode: HCBT_CREATEWND, task: <h>, name: \"Title\" text: \"Body\"  [Dialog: blocking creation!]",
        created + "suppressed (failed creation)"}},
  };
  for (const Case& c : cases) {
    lines_.clear();
    Install(c.method);
    ErrorStream errors;
    EXPECT_EQ(ShowMessageBox(c.style, "Title", "Body", errors.get()), c.answer) << "method " << c.method;
    EXPECT_EQ(errors.Text(), c.shown ? "Title: Body\n" : "") << "method " << c.method;
    // The window number differs from box to box; compare the lines without it.
    Lines seen;
    for (std::string line : lines_) {
      size_t at = line.find("task: ");
      // Skips the six characters of "task: " and replaces what follows up to the comma. The loop
      // works on copies, so lines_ keeps the original text.
      if (at != std::string::npos) line.replace(at + 6, line.find(',', at) - at - 6, "<h>");
      seen.push_back(line);
    }
    EXPECT_EQ(seen, c.lines) << "method " << c.method;
  }
}

TEST_F(DialogSuppressionTest, LinesShowUnprintableCharactersAsQuestionMarksAndCutLongTexts) {
  Install(1);
  ErrorStream errors;
  std::string text = "line one\nline\ttwo \x01\xE9";
  ShowMessageBox(MB_OK, "", text + std::string(200, 'x'), errors.get());
  ASSERT_EQ(lines_.size(), 1u);
  // The shown text stops at 127 characters: 20 from the start of the message and 107 of the 200
  // x's. Newline and tab become spaces, while the bytes 0x01 and 0xE9 become question marks. The
  // empty title leaves out the "named" part.
  std::string shown = "line one line two ??" + std::string(127 - 20, 'x');
  EXPECT_EQ(lines_[0], "A dialog or message box  containing \"" + shown + "\" was suppressed (failed creation)");
}

TEST_F(DialogSuppressionTest, TheHookBelongsToTheThreadThatInstalledIt) {
  Install(1);
  int answer = -1;
  std::thread other([&] {
    ErrorStream errors;
    answer = ShowMessageBox(MB_OK, "Other", "thread", errors.get());
  });
  // Joining first makes it safe to read answer and lines_, which the other thread could otherwise
  // still be changing.
  other.join();
  EXPECT_EQ(answer, IDOK);
  EXPECT_TRUE(lines_.empty());
  ErrorStream errors;
  EXPECT_EQ(ShowMessageBox(MB_OK, "This", "thread", errors.get()), 0);
  EXPECT_EQ(lines_.size(), 1u);
  // Setting a hook returns the one it replaces, here the fixture's own.
  EXPECT_EQ(SetThreadDialogHook(nullptr), hook_.get());
}

TEST(SelectFileToOpenTest, IsAlwaysCancelled) {
  // A cancelled choice is an empty optional, not an empty path.
  EXPECT_EQ(SelectFileToOpen({"Select an KV/COBOL Object File", "KV/COBOL Objects", "*.cob"}), std::nullopt);
}

}  // namespace
}  // namespace zep::platform
