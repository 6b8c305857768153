// The name under which a table database stores a table bound to it.
#ifndef TABLE_ENGINE_STORED_TABLE_NAME_H_
#define TABLE_ENGINE_STORED_TABLE_NAME_H_

#include <string>

namespace table_engine {

// table_name when it is not blank after trimming; otherwise table_name is
// set to persistent_file, or to component_name when persistent_file is
// blank too (the fallback is stored: later changes of its sources do not
// show). Returns table_name.
const std::string& ResolveStoredTableName(std::string& table_name,
                                          const std::string& persistent_file,
                                          const std::string& component_name);

}  // namespace table_engine

#endif  // TABLE_ENGINE_STORED_TABLE_NAME_H_
