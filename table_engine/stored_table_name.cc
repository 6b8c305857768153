/*
 * Fills a blank table name with the persistent file name, or the component name when that is blank
 * too, and returns it.
 */
#include "table_engine/stored_table_name.h"

#include "platform/text/string_utils.h"

namespace table_engine {

const std::string& ResolveStoredTableName(std::string& table_name,
                                          const std::string& persistent_file,
                                          const std::string& component_name) {
  // Trim only tests for blankness: a non-blank name is kept and returned untrimmed.
  if (platform::Trim(table_name).empty()) {
    table_name = platform::Trim(persistent_file).empty() ? component_name
                                                         : persistent_file;
  }
  return table_name;
}

}  // namespace table_engine
