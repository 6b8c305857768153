// Fuzz target for the memory ini's parser: any text parses without a crash,
// and the rebuilt text is a fixed point (parsing it again rebuilds the same
// bytes). Lookups of a few names run over the parsed content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "container/mem_ini.h"
#include "platform/class_library/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  container::TcfsMemIni ini(text);
  const std::string rebuilt = ini.GetText();
  container::TcfsMemIni again(rebuilt);
  if (again.GetText() != rebuilt) std::abort();

  platform::TStringList sections;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    platform::TStringList names;
    ini.ReadSection(sections[i], names);
    for (int j = 0; j < names.Count(); ++j) {
      (void)ini.ReadString(sections[i], names[j], "");
    }
  }
  ini.WriteString("FILEINFO", "VERSION", "17.00");
  if (ini.ReadString("fileinfo", "version", "") != "17.00") std::abort();
  return 0;
}
