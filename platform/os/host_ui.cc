/*
 * Implements the headless HostUi and the process-wide accessor for the HostUi in use. A message
 * box is turned into one UTF-8 line by MessageLine, written to the descriptor named by the
 * environment variable, and then answered by SafeMessageBoxAnswer from its button bits. GetHostUi
 * reads the atomically installed pointer and falls back to a lazily created HeadlessHostUi.
 */
#include "platform/os/host_ui.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>

#include "platform/base/library_lifetime.h"
#include "platform/text/ansi_text.h"

namespace platform {
namespace {

// The descriptor named by variable, -1 when none is named.
int NamedFd(const char* variable) {
  const char* value = getenv(variable);
  if (value == nullptr) return -1;
  const char* end = value + std::strlen(value);
  int fd = -1;
  // Only a whole, non-negative decimal counts: "7" gives 7, while "7x" (p != end), "-3" (fd < 0)
  // and an out-of-range number (ec set) give -1.
  const auto [p, ec] = std::from_chars(value, end, fd);
  if (ec != std::errc() || p != end || p == value || fd < 0) return -1;
  return fd;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. Any other error, or a zero-byte write, ends the loop
    // silently, while a partial write moves done forward.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::atomic<HostUi*> g_installed{nullptr};

HeadlessHostUi& DefaultUi() {
  static HeadlessHostUi* ui = KeepUntilUnload(new HeadlessHostUi());
  return *ui;
}

}  // namespace

int32_t SafeMessageBoxAnswer(uint32_t flags) {
  // Only the button nibble decides. For example, 0x124 becomes 4, which is MB_YESNO, so the answer
  // is IDNO.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    // MB_OK and unassigned nibbles (7 to 15) get IDOK.
    default:
      return IDOK;
  }
}

TCursor HeadlessHostUi::SetCursor(TCursor cursor) {
  const TCursor previous = cursor_;
  cursor_ = cursor;
  return previous;
}

std::string MessageLine(const std::string& text, const std::string& caption) {
  std::string line = AnsiToUtf8Lossy(caption) + ": ";
  // A run of '\r' and '\n' characters becomes a single blank. For example, "a\r\nb" becomes "a b",
  // and a trailing break leaves a trailing blank.
  bool in_break = false;
  for (char c : AnsiToUtf8Lossy(text)) {
    const bool line_break = c == '\r' || c == '\n';
    if (line_break && !in_break) line += ' ';
    if (!line_break) line += c;
    in_break = line_break;
  }
  line += '\n';
  return line;
}

int32_t HeadlessHostUi::MessageBox(const std::string& text,
                                   const std::string& caption, uint32_t flags) {
  WriteToNamedDescriptor(kMessageFdVariable, MessageLine(text, caption));
  return SafeMessageBoxAnswer(flags);
}

bool HeadlessHostUi::InputQuery(const std::string&, const std::string&,
                                std::string&) {
  return false;
}

void WriteToNamedDescriptor(const char* variable, const std::string& bytes) {
  const int fd = NamedFd(variable);
  if (fd >= 0) WriteAll(fd, bytes);
}

HostUi& GetHostUi() {
  // A null pointer means nothing is installed.
  HostUi* ui = g_installed.load();
  return ui != nullptr ? *ui : DefaultUi();
}

HostUi* SetHostUi(HostUi* ui) { return g_installed.exchange(ui); }

}  // namespace platform
