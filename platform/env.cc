// Whole-file helpers over any Env.
#include "platform/env.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/scope_guard.h"

namespace platform {

// Keeps the trailing slash: "a/b.txt" gives "a/" and "/x" gives "/"; a name with no slash gives an
// empty string, which DirectoryOrCurrent turns into "./".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string DirectoryOrCurrent(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  return folder.empty() ? std::string("./") : folder;
}

// Returns the part after the last slash, so "a/" gives an empty name; a path with no slash comes
// back whole.
std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

// Any answer other than not-found counts as taken, so a name whose ownership cannot be read is
// treated as in use.
bool NameTaken(Env* env, const std::string& path) {
  const Result<Ownership> entry = env->GetOwnership(path);
  return entry.ok() || entry.status().code() != StatusCode::kNotFound;
}

// Replacing needs an existing file or folder and a writable containing folder, because
// ReplaceFileWith writes its temporary file beside the target.
bool Env::CanReplace(const std::string& path) {
  return (FileExists(path) || DirectoryExists(path)) &&
         CanWrite(DirectoryOrCurrent(path));
}

// The folder part is normalised by text alone, without following links: empty and "." parts drop
// out, and ".." removes the part before it (or nothing at the top). For example
// "/usr/./lib/../bin/x" gives "/usr/bin/". The result always starts and ends with a slash and must
// name an existing folder.
Result<std::string> Env::AbsoluteFolderOf(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < folder.size()) {
    size_t slash = folder.find('/', at);
    if (slash == std::string::npos) slash = folder.size();
    const std::string part = folder.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string absolute = "/";
  for (const std::string& part : parts) absolute += part + "/";
  if (!DirectoryExists(absolute))
    return Status::NotFound("\"" + folder + "\": no such folder");
  return absolute;
}

// The file is closed either way, and a sync error is reported ahead of a close error.
Status SyncFile(Env* env, const std::string& path) {
  auto file = env->OpenFile(path, OpenDisposition::kOpenExisting,
                            FileAccess::kReadWrite, ShareMode::kExclusive);
  if (!file.ok()) return file.status();
  Status s = (*file)->Sync();
  Status closed = (*file)->Close();
  return s.ok() ? closed : s;
}

Status ReplaceFileWith(
    Env* env, const std::string& path_given,
    const std::function<Status(const std::string& temp_path)>& write,
    bool* placed_out) {
  // placed_out turns true only once the rename has put the new content at the path; a later failed
  // folder sync then returns an error while it is still true.
  if (placed_out != nullptr) *placed_out = false;
  // Through a symbolic link the link's target is replaced; the link stays.
  auto resolved = env->ResolveLinks(path_given);
  if (!resolved.ok()) return resolved.status();
  const std::string& path = resolved.value();
  const std::string folder = DirectoryOrCurrent(path);
  // The temporary file is named after the file it replaces, so that one a
  // crash leaves behind is seen to belong to that file (a name that would
  // be too long then gets a short one).
  auto temp = env->CreateTempFile(folder, BaseNameOf(path) + ".~rp");
  if (!temp.ok() && temp.status().code() == StatusCode::kInvalidArgument)
    temp = env->CreateTempFile(folder, "~rp");
  if (!temp.ok()) return temp.status();
  const std::string temp_path = temp.value();
  bool placed = false;
  // On every early return the temporary file is deleted; after the rename it is the target itself
  // and must be kept.
  auto cleanup = MakeScopeGuard([&] {
    if (!placed) (void)env->DeleteFile(temp_path);
  });
  Status s = write(temp_path);
  // The data is synced before the rename, so the name never points at content that is not yet on
  // disk; the folder sync at the end makes the rename itself last.
  if (s.ok()) s = SyncFile(env, temp_path);
  // The replacement keeps the permissions of the file it replaces; a file
  // that did not exist gets those of any newly created file.
  if (s.ok()) {
    s = env->FileExists(path) ? env->CopyFileMode(path, temp_path)
                              : env->ApplyNewFileMode(temp_path);
  }
  if (s.ok()) s = env->RenameFile(temp_path, path, /*replace_existing=*/true);
  if (!s.ok()) return s;
  placed = true;
  if (placed_out != nullptr) *placed_out = true;
  return env->SyncDirectory(folder);
}

Status ReplaceFileContents(Env* env, const std::string& path,
                           std::string_view data) {
  // The temporary file already exists, hence kOpenExisting, and the data is written from offset 0.
  return ReplaceFileWith(env, path, [&](const std::string& temp_path) {
    auto file = env->OpenFile(temp_path, OpenDisposition::kOpenExisting,
                              FileAccess::kReadWrite, ShareMode::kExclusive);
    if (!file.ok()) return file.status();
    Status s = (*file)->Write(0, data.data(), data.size());
    Status closed = (*file)->Close();
    return s.ok() ? closed : s;
  });
}

// The size is checked against max_size before the buffer is allocated. The buffer is then cut to
// the bytes the read returned, so a file that shrank in the meantime yields only what was read.
Result<std::string> ReadFileContents(Env* env, const std::string& path,
                                     uint64_t max_size) {
  auto file = env->OpenFile(path, OpenDisposition::kOpenExisting,
                            FileAccess::kRead, ShareMode::kDenyWrite);
  if (!file.ok()) return file.status();
  auto size = (*file)->Size();
  if (!size.ok()) return size.status();
  if (size.value() > max_size)
    return Status::OutOfRange("file \"" + path + "\" is too large to load");
  std::string data(static_cast<size_t>(size.value()), '\0');
  auto got = (*file)->Read(0, data.size(), data.data());
  if (!got.ok()) return got.status();
  data.resize(got.value());
  return data;
}

}  // namespace platform
