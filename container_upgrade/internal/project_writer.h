// Builds and reads small container files with the store's own writers: a
// TdmZRDB over the file, tables written through its BinFormat. Used to make
// old-version sample files and to inspect upgraded ones.
//
//   ProjectFile f(env, "/p/a.RMWT");          // creates the container
//   f.Put("\\", "st_HZFX", {{"ID", ftInteger}, {"MC", ftString, 20}},
//         {{"1", "x"}});
//   f.Close();
//   ... upgrade ...
//   ProjectFile g(env, "/p/a.RMWT");
//   g.Rows("\\", "stHZFX_11", {"mc"});
//
// Failures: the container store's exceptions; Put and Rows raise
// std::runtime_error when a table is not written or not found.
#ifndef CONTAINER_UPGRADE_INTERNAL_PROJECT_WRITER_H_
#define CONTAINER_UPGRADE_INTERNAL_PROJECT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/cfs_database.h"
#include "container_upgrade/dm_zrdb.h"
#include "platform/class_library/field_type.h"

namespace container_upgrade::internal {

struct Column {
  std::string name;
  platform::TFieldType type;
  int32_t size = 0;
};
using Row = std::vector<std::string>;

class ProjectFile {
 public:
  // Opens the container file (creating it when missing) with password.
  ProjectFile(platform::Env* env, const std::string& path,
              const std::string& password = "");
  ~ProjectFile();

  container::Tk4FileSystem* fs() { return dm_->ZRDB->FileSystem(); }
  container::TcfsDatabase* db() { return dm_->ZRDB; }

  // Writes a table of these columns and rows (values as text; "" leaves a
  // value null) as data_path + name.
  void Put(const std::string& data_path, const std::string& name,
           const std::vector<Column>& columns, const std::vector<Row>& rows);

  // The named columns of every row of data_path + name, as text.
  std::vector<Row> Rows(const std::string& data_path, const std::string& name,
                        const std::vector<std::string>& columns);

  // Stores raw bytes as data_path + name (the folder made when missing).
  void PutText(const std::string& data_path, const std::string& name,
               const std::string& text);

  bool Exists(const std::string& full_name) {
    return fs()->FileExists(full_name);
  }
  int32_t Version() { return fs()->GetUserVersion(); }
  void SetVersion(int32_t v) { fs()->SetUserVersion(v); }

  // Closes the container (the file is complete on disk afterwards).
  void Close() { dm_.reset(); }

 private:
  std::unique_ptr<TdmZRDB> dm_;
};

// A new, empty container at path whose chain is cut into parts of
// part_size; with big_text > 0 its root holds a text "BIG.TXT" of that many
// bytes (60000 take two parts of kTwoPartSize).
void CreateInParts(platform::Env* env, const std::string& path,
                   int64_t part_size, size_t big_text = 0);
// A part size that keeps a project with a "BIG.TXT" of 60000 bytes in two
// part files: 20 pages of 4096 bytes behind the part header.
inline constexpr int64_t kTwoPartSize = 20 * 4096 + 280;

// The part files of the container chain at path: their count and the
// part size the chain states; {0, 0} when the chain does not open whole.
std::pair<size_t, int64_t> PartLayout(platform::Env* env,
                                      const std::string& path);

// The sample project barrowlift-sample writes, into f (header version
// `version`): a unit project when file names one (IsUnitProjectFile), else
// a multi-unit project (a project tree "xm_Main_5" in "\00\" naming units
// 1 and 3, the unit's tables in "\3\"). The unit holds a project tree
// "stGCKK" of the old layout and the bill-item stream under the entry name
// an earlier program wrote by mistake (kMisnamedCsxm120). The tree has
// tree_rows rows (at least 2), their "level" counting up from 0 in row
// order (the order the upgrade sorts them by): the project and the unit,
// then, in blocks of 20, a section "*Section k" (a parent in the new tree)
// followed by 19 items "Item n" (n the row's index).
void WriteSampleProject(ProjectFile* f, const std::string& file,
                        int32_t version, int32_t tree_rows = 2);

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_PROJECT_WRITER_H_
