#include "container_upgrade/internal/persistent_fields.h"

#include "platform/errors.h"

namespace container_upgrade::internal {

void BeginLayout(table_engine::TmtCustomMemTable& t) {
  if (t.Active() || t.FieldCount() != 0) {
    throw platform::Exception(
        "BeginLayout - the table must be closed and without fields");
  }
  t.SetProgressFlags({});
}

}  // namespace container_upgrade::internal
