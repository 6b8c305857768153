#include "container_upgrade/internal/persistent_fields.h"

#include <memory>
#include <utility>

#include "platform/ansi_text.h"
#include "platform/errors.h"
#include "platform/field.h"

namespace container_upgrade::internal {

void BeginLayout(table_engine::TmtCustomMemTable& t) {
  if (t.Active() || t.FieldCount() != 0) {
    throw platform::Exception(
        "BeginLayout - the table must be closed and without fields");
  }
  t.SetProgressFlags({});
}

void AddField(table_engine::TmtCustomMemTable& t, const std::string& name,
              platform::TFieldType type, int32_t size,
              std::u8string_view label) {
  std::unique_ptr<platform::TField> f = platform::CreateFieldOfType(type);
  f->SetFieldName(name);
  if (size != 0) f->SetSize(size);
  if (!label.empty()) f->SetDisplayLabel(platform::Ansi(label));
  t.Fields().Add(std::move(f));
}

}  // namespace container_upgrade::internal
