// The table's "Data" property: the records of a table kept in its form
// resource. The property is written only when StoreDataOnForm is set;
// writing it saves the open table through FormFormat, reading it keeps the
// bytes as the table's form data until the next open, which loads them
// through FormFormat (when StoreDataOnForm is set) and frees them in any
// case.
//
// Form data states: none --ReadDataProperty--> waiting --open--> none.
#ifndef TABLE_ENGINE_FORM_DATA_H_
#define TABLE_ENGINE_FORM_DATA_H_

#include "platform/class_library/stream.h"
#include "table_engine/mem_table.h"

namespace table_engine {

// Whether the "Data" property is written (StoreDataOnForm).
bool DataPropertyStored(const TmtCustomMemTable& table);
// Saves the open table through FormFormat at the stream's position (as
// SaveThroughFormat: "No format specified." without FormFormat, the
// format's errors after its finish step). A closed table writes nothing.
void WriteDataProperty(TmtCustomMemTable& table, platform::TStream& stream);
// Takes the stream's bytes from its position to its end as the table's
// form data, replacing earlier form data.
void ReadDataProperty(TmtCustomMemTable& table, platform::TStream& stream);
// The open step: form data that waits is taken from the table and, when
// StoreDataOnForm is set, loaded with ReadFromStreamWith through
// FormFormat (a missing format raises "No format specified."). The form
// data is gone afterwards in every case.
void LoadFormData(TmtCustomMemTable& table);

}  // namespace table_engine

#endif  // TABLE_ENGINE_FORM_DATA_H_
