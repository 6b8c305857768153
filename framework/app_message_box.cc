#include "framework/app_message_box.h"

#include "framework/internal/text_setting.h"
#include "platform/base/library_lifetime.h"
#include "platform/os/host_ui.h"

namespace framework {
namespace {

// Never destroyed: a message may still be shown while the process exits.
internal::TextSetting& Title() {
  static auto* title = platform::KeepUntilUnload(new internal::TextSetting(""));
  return *title;
}

}  // namespace

std::string ApplicationTitle() { return Title().Get(); }

void SetApplicationTitle(const std::string& title) { Title().Set(title); }

int32_t AppMessageBox(const std::string& Text, int32_t Flags) {
  return platform::GetHostUi().MessageBox(Text, ApplicationTitle(),
                                          static_cast<uint32_t>(Flags));
}

}  // namespace framework
