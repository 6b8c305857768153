/*
 * Chooses the user interface the library talks to: one installed through SetHostUi, else a
 * headless default that is created once and kept until the library unloads. The headless one never
 * asks anyone; its message boxes return the least committing answer for the button set, and its
 * input queries report cancellation.
 */
#include "platform/host_ui.h"

#include <atomic>

#include "platform/library_lifetime.h"

namespace platform {
namespace {

std::atomic<HostUi*> g_installed{nullptr};

HeadlessHostUi& DefaultUi() {
  static HeadlessHostUi* ui = KeepUntilUnload(new HeadlessHostUi());
  return *ui;
}

}  // namespace

int32_t SafeMessageBoxAnswer(uint32_t flags) {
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
    default:
      return IDOK;
  }
}

TCursor HeadlessHostUi::SetCursor(TCursor cursor) {
  const TCursor previous = cursor_;
  cursor_ = cursor;
  return previous;
}

int32_t HeadlessHostUi::MessageBox(const std::string&, const std::string&,
                                   uint32_t flags) {
  return SafeMessageBoxAnswer(flags);
}

bool HeadlessHostUi::InputQuery(const std::string&, const std::string&,
                                std::string&) {
  return false;
}

HostUi& GetHostUi() {
  HostUi* ui = g_installed.load();
  return ui != nullptr ? *ui : DefaultUi();
}

// Returns the interface installed before; installing nullptr goes back to the default.
HostUi* SetHostUi(HostUi* ui) { return g_installed.exchange(ui); }

}  // namespace platform
