// Whole-file helpers over any Env.
#include "platform/os/env.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/os/side_file_names.h"

namespace platform {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string DirectoryOrCurrent(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  return folder.empty() ? std::string("./") : folder;
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

bool NameTaken(Env* env, const std::string& path) {
  const Result<Ownership> entry = env->GetOwnership(path);
  return entry.ok() || entry.status().code() != StatusCode::kNotFound;
}

bool Env::CanReplace(const std::string& path) {
  return (FileExists(path) || DirectoryExists(path)) &&
         CanWrite(DirectoryOrCurrent(path));
}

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

namespace {

// The longest chain of links ResolveUsersOwnPath follows (as the system's
// own resolution does).
constexpr int kMaxLinks = 40;

// The components of path, in order ("" and "." dropped).
void PushComponents(const std::string& path, std::deque<std::string>* out,
                    bool at_front) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  if (at_front) {
    out->insert(out->begin(), parts.begin(), parts.end());
  } else {
    out->insert(out->end(), parts.begin(), parts.end());
  }
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Why entry (at path) is not one only the user or the administrator
// decides; "" when it is. Whoever may write a folder decides its entries
// (a sticky folder aside, whose entries only their owners may take away);
// a link or a file decides nothing by its own permissions (a file at the
// end of the way is replaced by a rename, never written through).
std::string WhyNotUsersOwn(const Ownership& entry, const std::string& path,
                           uint32_t user) {
  if (entry.owner != user && entry.owner != 0)
    return Quoted(path) + " belongs to another user";
  if (entry.kind == Ownership::Kind::kFolder && entry.others_may_write &&
      !entry.sticky) {
    return Quoted(path) + " may be written by other users";
  }
  return "";
}

}  // namespace

Result<std::string> ResolveUsersOwnPath(Env* env, const std::string& path,
                                        bool create_folders) {
  const uint32_t user = env->EffectiveUser();
  std::deque<std::string> todo;
  if (path.empty() || path[0] != '/') {
    // Taken from the current folder, whose own folders count as well.
    const Result<std::string> current = env->AbsoluteFolderOf("./");
    if (!current.ok()) return current.status();
    PushComponents(current.value(), &todo, false);
  }
  PushComponents(path, &todo, false);
  std::string at = "/";  // the folder reached, accepted, without links
  Result<Ownership> top = env->GetOwnership(at);
  if (!top.ok()) return top.status();
  if (std::string why = WhyNotUsersOwn(top.value(), at, user); !why.empty())
    return Status::IoError(why);
  int links = 0;
  // The answer: path as given unless a link was followed.
  const auto answer = [&](const std::string& resolved) {
    return links == 0 ? path : resolved;
  };
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    if (name == "..") {
      // at holds no link, so its parent is the folder above it, accepted
      // on the way down.
      if (at != "/") at = DirectoryOf(at.substr(0, at.size() - 1));
      continue;
    }
    const std::string next = at + name;
    Result<Ownership> entry = env->GetOwnership(next);
    if (!entry.ok() && entry.status().code() == StatusCode::kNotFound) {
      if (!create_folders) {
        // The rest does not exist yet: the user makes it.
        std::string rest = next;
        for (const std::string& part : todo) rest += "/" + part;
        return answer(rest);
      }
      const Status made = env->CreateOwnFolder(next);
      if (!made.ok() && made.code() != StatusCode::kAlreadyExists) return made;
      // Checked as any other: one another user made meanwhile is refused.
      entry = env->GetOwnership(next);
    }
    if (!entry.ok()) return entry.status();
    const Ownership& o = entry.value();
    if (std::string why = WhyNotUsersOwn(o, next, user); !why.empty())
      return Status::IoError(why);
    if (o.kind == Ownership::Kind::kLink) {
      if (++links > kMaxLinks)
        return Status::IoError(Quoted(path) + ": too many levels of links");
      const Result<std::string> target = env->ReadLink(next);
      if (!target.ok()) return target.status();
      if (!target.value().empty() && target.value()[0] == '/') at = "/";
      PushComponents(target.value(), &todo, true);
      continue;
    }
    if (o.kind == Ownership::Kind::kFolder) {
      at = next + "/";
      continue;
    }
    if (!todo.empty() || create_folders)
      return Status::IoError(Quoted(next) + " is a file, not a folder");
    return answer(next);
  }
  return answer(at);
}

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
  if (placed_out != nullptr) *placed_out = false;
  // Through a symbolic link the link's target is replaced; the link stays.
  auto resolved = env->ResolveLinks(path_given);
  if (!resolved.ok()) return resolved.status();
  const std::string& path = resolved.value();
  const std::string folder = DirectoryOrCurrent(path);
  // The temporary file is named after the file it replaces, so that one a
  // crash leaves behind is seen to belong to that file (a name that would
  // be too long then gets a short one).
  auto temp = env->CreateTempFile(folder, BaseNameOf(path) + kReplacementMark);
  // The mark without its dot.
  if (!temp.ok() && temp.status().code() == StatusCode::kInvalidArgument)
    temp = env->CreateTempFile(folder, kReplacementMark + 1);
  if (!temp.ok()) return temp.status();
  const std::string temp_path = temp.value();
  auto remove_temp = MakeScopeGuard([&] { (void)env->DeleteFile(temp_path); });
  Status s = write(temp_path);
  if (s.ok()) s = SyncFile(env, temp_path);
  // The replacement keeps the permissions of the file it replaces; a file
  // that did not exist gets those of any newly created file.
  if (s.ok()) {
    s = env->FileExists(path) ? env->CopyFileMode(path, temp_path)
                              : env->ApplyNewFileMode(temp_path);
  }
  if (s.ok()) s = env->RenameFile(temp_path, path, /*replace_existing=*/true);
  if (!s.ok()) return s;
  remove_temp.Dismiss();
  if (placed_out != nullptr) *placed_out = true;
  return env->SyncDirectory(folder);
}

Status ReplaceFileContents(Env* env, const std::string& path,
                           std::string_view data) {
  return ReplaceFileWith(env, path, [&](const std::string& temp_path) {
    auto file = env->OpenFile(temp_path, OpenDisposition::kOpenExisting,
                              FileAccess::kReadWrite, ShareMode::kExclusive);
    if (!file.ok()) return file.status();
    Status s = (*file)->Write(0, data.data(), data.size());
    Status closed = (*file)->Close();
    return s.ok() ? closed : s;
  });
}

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

TDateTime Now(Env& env) {
  const int64_t micros = env.NowMicros();
  return UnixMicrosToDateTime(micros, env.LocalUtcOffsetSeconds(micros));
}

}  // namespace platform
