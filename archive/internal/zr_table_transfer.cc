#include "archive/internal/zr_table_transfer.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/field.h"
#include "table_engine/mem_table.h"

namespace archive::internal {
namespace {

// TEMPORARY stand-in layout (replaced by the binary table stream format):
//   table  := record_count:u32 field_count:u32 record*
//   record := value{field_count}
//   value  := length:u32 bytes[length]      (the field's AsString text)
// All integers little-endian. Every length is checked against the bytes
// that remain before use.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i]))
           << (8 * i);
    pos_ += 4;
    return v;
  }
  std::string Text() {
    const uint32_t n = U32();
    Need(n);
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  void Need(uint64_t n) const {
    if (n > Remaining()) throw platform::EReadError("Stream read error");
  }
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

void ReadTableFromBytes(table_engine::TmtCustomStreamFormat* /*format*/,
                        platform::TDataSet& table, std::string_view bytes) {
  Cursor in(bytes);
  const uint32_t records = in.U32();
  const uint32_t fields = in.U32();
  // Every record takes at least 4 bytes per field: a count beyond the bytes
  // present is refused before anything is changed.
  if (fields != 0 && records > in.Remaining() / (4ull * fields))
    throw platform::EReadError("Stream read error");
  if (!table.Active()) table.Open();
  if (static_cast<int64_t>(fields) != table.FieldCount())
    throw platform::EReadError("Stream read error");
  if (auto* mem = dynamic_cast<table_engine::TmtCustomMemTable*>(&table))
    mem->ClearRecords();
  for (uint32_t r = 0; r < records; ++r) {
    table.Append();
    for (uint32_t f = 0; f < fields; ++f)
      table.Fields()[static_cast<int32_t>(f)]->SetAsString(in.Text());
    table.Post();
  }
}

std::string WriteTableToBytes(table_engine::TmtCustomStreamFormat* /*format*/,
                              platform::TDataSet& table) {
  std::string out;
  std::string body;
  uint32_t records = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    for (int32_t f = 0; f < table.FieldCount(); ++f) {
      const std::string v = table.Fields()[f]->AsString();
      PutU32(body, static_cast<uint32_t>(v.size()));
      body += v;
    }
    ++records;
  }
  PutU32(out, records);
  PutU32(out, static_cast<uint32_t>(table.FieldCount()));
  return out + body;
}

}  // namespace archive::internal
