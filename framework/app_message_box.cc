#include "framework/app_message_box.h"

#include <mutex>

#include "platform/host_ui.h"

namespace framework {
namespace {

std::mutex& TitleMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::string& Title() {
  static std::string* title = new std::string();
  return *title;
}

}  // namespace

std::string ApplicationTitle() {
  std::lock_guard<std::mutex> lock(TitleMutex());
  return Title();
}

void SetApplicationTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(TitleMutex());
  Title() = title;
}

int32_t AppMessageBox(const std::string& Text, int32_t Flags) {
  return platform::GetHostUi().MessageBox(Text, ApplicationTitle(),
                                          static_cast<uint32_t>(Flags));
}

}  // namespace framework
