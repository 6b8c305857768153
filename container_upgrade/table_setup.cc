#include "container_upgrade/table_setup.h"

#include <memory>
#include <utility>

namespace container_upgrade {

platform::TField* AddField(table_engine::TmtCustomMemTable* table,
                           const std::string& name, platform::TFieldType type,
                           int32_t size, const std::string& display_label) {
  std::unique_ptr<platform::TField> f = platform::CreateFieldOfType(type);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  if (!display_label.empty()) f->SetDisplayLabel(display_label);
  return table->Fields().Add(std::move(f));
}

void ApplyCommonTableSettings(table_engine::TmtCustomMemTable* table,
                              table_engine::TmtCustomStreamFormat* format) {
  table->SetDesignActivation(true);
  table->SetAttachedAutoRefresh(true);
  table->SetAttachMaxCount(1);
  table->SetLanguageID(0);
  table->SetSortID(0);
  table->SetSubLanguageID(1);
  table->SetLocaleID(1024);
  table->SetDefaultFormat(format);
}

}  // namespace container_upgrade
