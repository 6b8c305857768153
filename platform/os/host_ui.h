// What the host shows a person: the screen cursor, message boxes, the
// text-input query (password prompts) and the overwrite question. Every
// such call goes through the HostUi returned by GetHostUi(). The default is
// headless: nothing is shown, the cursor is only remembered and every
// question gets the safe answer (No / Cancel, or OK when that is the only
// button; an input query is cancelled). A host without a screen may still
// receive the texts of the message boxes through a file descriptor named in
// the environment (kMessageFdVariable). Tests install a recording fake.
#ifndef PLATFORM_OS_HOST_UI_H_
#define PLATFORM_OS_HOST_UI_H_

#include <cstdint>
#include <string>

namespace platform {

// Screen cursors of the class library (an integer type: hosts may define
// more).
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crSQLWait = -17;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

// Message-box flags (Windows values): buttons in the low nibble, icon in
// 0xF0, default button in 0xF00.
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
inline constexpr uint32_t MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr uint32_t MB_ICONHAND = 0x00000010;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x00000040;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;

// Message-box results (Windows values).
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDABORT = 3;
inline constexpr int32_t IDRETRY = 4;
inline constexpr int32_t IDIGNORE = 5;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;
inline constexpr int32_t IDTRYAGAIN = 10;
inline constexpr int32_t IDCONTINUE = 11;

// The flags of the overwrite question: Yes and No, question icon, No as
// the default button (0x124).
inline constexpr uint32_t kOverwriteQuestionFlags =
    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

// The safe answer to a message box with these flags: Cancel when there is
// a Cancel button, No for Yes/No, Abort for Abort/Retry/Ignore, else OK.
int32_t SafeMessageBoxAnswer(uint32_t flags);

class HostUi {
 public:
  virtual ~HostUi() = default;

  // The screen cursor; SetCursor returns the cursor shown before.
  virtual TCursor Cursor() const = 0;
  virtual TCursor SetCursor(TCursor cursor) = 0;
  // Shows text with caption and flags; returns the ID* of the button.
  virtual int32_t MessageBox(const std::string& text,
                             const std::string& caption, uint32_t flags) = 0;
  // Asks for a line of text; value carries the proposal in and the answer
  // out. Returns false when cancelled (value unchanged).
  virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;

  // The overwrite question: a message box with text and caption and the
  // flags kOverwriteQuestionFlags; true when Yes was answered.
  bool AskOverwrite(const std::string& text, const std::string& caption) {
    return MessageBox(text, caption, kOverwriteQuestionFlags) == IDYES;
  }
};

// The environment variable through which a host that installs no HostUi
// (a program that loads a library of this system) receives the texts of
// the message boxes: when it holds the decimal number of an open file
// descriptor, the headless HostUi writes every message box there, before
// giving its safe answer, as one UTF-8 line "caption: text" (line breaks of
// the text become blanks). Unset, or anything but a descriptor number:
// nothing is written. A failed write is ignored.
inline constexpr char kMessageFdVariable[] = "BL_MESSAGE_FD";

// The line a message box becomes on the kMessageFdVariable descriptor
// (text and caption in code page 936).
std::string MessageLine(const std::string& text, const std::string& caption);

// Writes bytes to the open file descriptor whose decimal number the
// environment variable `variable` holds (how a host that runs a library
// without a screen hears from it); nothing when it is unset or holds
// anything else. A failed write is ignored.
void WriteToNamedDescriptor(const char* variable, const std::string& bytes);

// Shows nothing and gives the safe answers; remembers the cursor. Message
// boxes are written to the descriptor of kMessageFdVariable when it is set.
class HeadlessHostUi : public HostUi {
 public:
  TCursor Cursor() const override { return cursor_; }
  TCursor SetCursor(TCursor cursor) override;
  int32_t MessageBox(const std::string& text, const std::string& caption,
                     uint32_t flags) override;
  bool InputQuery(const std::string& caption, const std::string& prompt,
                  std::string& value) override;

 private:
  TCursor cursor_ = crDefault;
};

// The HostUi in use: the installed one, else a process-wide headless one.
HostUi& GetHostUi();
// Installs ui (not owned; nullptr restores the headless default) and
// returns the one installed before (nullptr for the default).
HostUi* SetHostUi(HostUi* ui);

// Installs a HostUi for the lifetime of the object (tests).
class ScopedHostUi {
 public:
  explicit ScopedHostUi(HostUi* ui) : previous_(SetHostUi(ui)) {}
  ScopedHostUi(const ScopedHostUi&) = delete;
  ScopedHostUi& operator=(const ScopedHostUi&) = delete;
  ~ScopedHostUi() { SetHostUi(previous_); }

 private:
  HostUi* previous_;
};

// Shows cursor for the lifetime of the object and then puts back the cursor
// that showed before, on every exit path.
class [[nodiscard]] ScopedCursor {
 public:
  explicit ScopedCursor(TCursor cursor)
      : ui_(GetHostUi()), previous_(ui_.SetCursor(cursor)) {}
  ScopedCursor(const ScopedCursor&) = delete;
  ScopedCursor& operator=(const ScopedCursor&) = delete;
  ~ScopedCursor() { ui_.SetCursor(previous_); }

 private:
  HostUi& ui_;
  TCursor previous_;
};

}  // namespace platform

#endif  // PLATFORM_OS_HOST_UI_H_
