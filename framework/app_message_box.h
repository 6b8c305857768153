// The application message box: the host's message box titled with the
// application's title.
#ifndef FRAMEWORK_APP_MESSAGE_BOX_H_
#define FRAMEWORK_APP_MESSAGE_BOX_H_

#include <cstdint>
#include <string>

namespace framework {

// The application's title (ANSI), the caption of AppMessageBox. Empty until
// the host program sets it.
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// Shows Text with the application's title as caption and Flags as the
// message-box flags through platform::GetHostUi(); returns the ID* of the
// button (the headless host gives the safe answer).
int32_t AppMessageBox(const std::string& Text, int32_t Flags);

}  // namespace framework

#endif  // FRAMEWORK_APP_MESSAGE_BOX_H_
