// Test support for the profile, old-tree and fee summary steps: an upgrade
// data module whose database is open on a container file in an in-memory
// Env, with helpers that write fixture tables, texts and profiles through
// the store's own writers and read them back.
#ifndef CONTAINER_UPGRADE_INTERNAL_STEP_BENCH_TEST_SUPPORT_H_
#define CONTAINER_UPGRADE_INTERNAL_STEP_BENCH_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "container/cfs_database.h"
#include "container_upgrade/dm_upgrade.h"
#include "platform/class_library/stream.h"
#include "platform/text/ansi_text.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/mem_table.h"
#include "testing/memory_env.h"

namespace container_upgrade::internal {

class StepBench {
 public:
  explicit StepBench(int32_t source_version,
                     std::string file_name = "/p/project.RMWT")
      : file_name_(std::move(file_name)) {
    if (!env_.CreateDirectories("/p").ok())
      throw std::runtime_error("fixture folder not created");
    Reopen(source_version);
  }

  // Closes the container (complete on disk afterwards) and opens it again
  // in a fresh data module.
  void Close() { dm_.reset(); }
  void Reopen(int32_t source_version) {
    dm_.reset();
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open(file_name_);
    dm_->SourceVersion = source_version;
  }
  platform::Env* env() { return &env_; }
  const std::string& file_name() const { return file_name_; }

  TdmUpgrade& dm() { return *dm_; }
  container::TcfsDatabase& db() { return *dm_->ZRDB; }
  container::Tk4FileSystem& fs() { return *dm_->ZRDB->FileSystem(); }

  bool Exists(const std::string& full_name) {
    return fs().FileExists(full_name);
  }

  // Stores bytes as path + name (the folder is created when missing).
  void PutText(const std::string& path, const std::string& name,
               std::string_view bytes) {
    fs().ForceDirectories(path);
    platform::TMemoryStream m(bytes);
    db().SetDataPath(path);
    db().WriteStreamData(name, &m);
  }
  // "PROFILE.INI" of path from a UTF-8 text.
  void PutProfile(const std::string& path, std::u8string_view utf8) {
    PutText(path, container::kProfileFileName, platform::Ansi(utf8));
  }
  // Loads "PROFILE.INI" of path into the database's memory ini, as the
  // profile step does before the fee summary step extends it.
  void LoadProfile(const std::string& path) {
    db().SetDataPath(path);
    db().LoadProfile();
  }
  // The bytes of path + name; nullopt when missing.
  std::optional<std::string> Text(const std::string& path,
                                  const std::string& name) {
    if (!Exists(path + name)) return std::nullopt;
    platform::TMemoryStream m;
    db().SetDataPath(path);
    db().ReadStreamData(name, &m);
    return std::string(reinterpret_cast<const char*>(m.Memory()),
                       static_cast<size_t>(m.Size()));
  }

  // Writes the open table as path + name through the binary format.
  void PutTable(const std::string& path, const std::string& name,
                table_engine::TmtMemTable& table) {
    fs().ForceDirectories(path);
    table.SetDefaultFormat(dm_->BinFormat);
    db().SetDataPath(path);
    if (!db().SaveTableByName(name, &table))
      throw std::runtime_error("fixture table not written: " + name);
  }
  // path + name loaded into a fresh table; null when missing or unreadable.
  std::unique_ptr<table_engine::TmtMemTable> Table(const std::string& path,
                                                   const std::string& name) {
    auto t = std::make_unique<table_engine::TmtMemTable>();
    t->SetDefaultFormat(dm_->BinFormat);
    db().SetDataPath(path);
    if (!db().LoadTableByName(name, t.get())) return nullptr;
    return t;
  }

 private:
  test_support::MemoryEnv env_;
  std::string file_name_;
  std::unique_ptr<TdmUpgrade> dm_;
};

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_STEP_BENCH_TEST_SUPPORT_H_
