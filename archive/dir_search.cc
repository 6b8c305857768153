/*
 * Lists folders through the Env one level at a time and walks a stack of those listings to produce
 * matching paths. TSearchData snapshots a folder's children with '.' and '..' in front and loads
 * one record at a time. TDirSearch splits the path at its first wildcard into a fixed start folder
 * and a list of folder patterns, and keeps one TSearchData per open level. Each Next call resumes
 * from the top of that stack, popping exhausted levels and advancing their parents.
 */
#include "archive/dir_search.h"

#include "archive/zip_lib.h"
#include "archive/zip_match.h"

namespace archive {

TSearchData::TSearchData(platform::Env& env, const std::string& folder,
                         const std::string& pattern)
    : env_(env), folder_(folder), pattern_(pattern) {
  if (folder_.empty() || folder_.back() != '/') folder_.push_back('/');
  auto children = env_.GetChildren(folder_);
  if (!children.ok()) {
    // A folder that cannot be listed keeps FindResult at its initial 18, so the walk treats it as
    // already exhausted.
    no_handle_ = true;
    return;
  }
  names_.push_back(".");
  names_.push_back("..");
  for (std::string& n : *children) names_.push_back(std::move(n));
  // Even an empty folder has the two dot entries, so the first record always exists here.
  find_result_ = 0;
  Load();
}

void TSearchData::Load() {
  if (index_ >= names_.size()) {
    find_result_ = 18;
    return;
  }
  rec_ = TSearchRec();
  rec_.Name = names_[index_];
  // Dot entries are marked as folders without asking the Env.
  if (rec_.Name == "." || rec_.Name == "..") {
    rec_.IsFolder = true;
    return;
  }
  const std::string path = folder_ + rec_.Name;
  rec_.IsFolder = env_.DirectoryExists(path);
  if (!rec_.IsFolder) {
    auto size = env_.GetFileSize(path);
    // A size the Env cannot report is taken as 0.
    rec_.Size = size.ok() ? static_cast<int64_t>(*size) : 0;
  }
}

void TSearchData::FindNext() {
  // Once the listing is past its end, further calls do nothing.
  if (find_result_ != 0) return;
  ++index_;
  Load();
}

TDirSearch::TDirSearch(platform::Env& env, const std::string& path,
                       bool recurse, const std::string& file_mask)
    : env_(env), file_mask_(file_mask), recurse_(recurse) {
  std::string p = path;
  if (p.empty() || p.back() != '/') p.push_back('/');
  std::string start = p;
  if (HasWildcard(p)) {
    const size_t first_wild = p.find_first_of("*?<>|");
    const size_t cut = p.rfind('/', first_wild);
    start = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    std::string rest = cut == std::string::npos ? p : p.substr(cut + 1);
    size_t from = 0;
    while (from < rest.size()) {
      const size_t slash = rest.find('/', from);
      const size_t end = slash == std::string::npos ? rest.size() : slash;
      // Empty segments, from '//' or a trailing '/', add no pattern.
      if (end > from) wild_dirs_.push_back(rest.substr(from, end - from));
      from = end + 1;
    }
    pattern_index_ = 0;
  }
  // An empty start, which happens when no slash comes before the wildcard, falls back to '/'.
  levels_.push_back(std::make_unique<TSearchData>(
      env_, start.empty() ? "/" : start,
      wild_dirs_.empty() ? file_mask_ : wild_dirs_[0]));
}

void TDirSearch::Next(int64_t& size, std::string& name) {
  name.clear();
  while (!levels_.empty()) {
    const int depth = static_cast<int>(levels_.size()) - 1;
    TSearchData& level = *levels_.back();
    if (level.FindResult() != 0) {
      levels_.pop_back();
      if (levels_.empty()) return;
      // Leaving a level that was entered through a folder pattern undoes the increment made when
      // that level was pushed.
      if (depth - 1 < WildDirCount()) --pattern_index_;
      levels_.back()->FindNext();
      continue;
    }
    const TSearchData::TSearchRec& rec = level.SearchRec();
    const bool dots = rec.Name == "." || rec.Name == "..";
    // At a level covered by a folder pattern, only folders matching that level's pattern are
    // entered, and files there are never returned.
    if (depth < WildDirCount()) {
      // The depth check keeps at most kMaxLevels levels open.
      if (rec.IsFolder && !dots && IsMatch(wild_dirs_[depth], rec.Name) &&
          depth + 1 < kMaxLevels) {
        ++pattern_index_;
        const std::string pattern =
            depth + 1 < WildDirCount() ? wild_dirs_[depth + 1] : file_mask_;
        levels_.push_back(std::make_unique<TSearchData>(
            env_, level.Folder() + rec.Name, pattern));
        continue;
      }
      level.FindNext();
      continue;
    }
    if (dots) {
      level.FindNext();
      continue;
    }
    if (rec.IsFolder) {
      if (!recurse_) {
        level.FindNext();
        continue;
      }
      // The folder is returned before its content: the new level is pushed now and listed on the
      // next call. At the depth limit the folder is still returned but the parent moves past it.
      name = level.Folder() + rec.Name + "/";
      if (depth + 1 < kMaxLevels) {
        levels_.push_back(
            std::make_unique<TSearchData>(env_, name, file_mask_));
      } else {
        level.FindNext();
      }
      return;
    }
    std::string match_name = rec.Name;
    // A name without a dot gets one appended, so a mask such as '*.*' matches it, as 'noext' does
    // in the tests.
    if (match_name.find('.') == std::string::npos) match_name.push_back('.');
    if (IsMatch(file_mask_, match_name)) {
      name = level.Folder() + rec.Name;
      size = rec.Size;
      level.FindNext();
      return;
    }
    level.FindNext();
  }
}

}  // namespace archive
