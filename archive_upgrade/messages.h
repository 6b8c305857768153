// Messages of the project-archive upgrade, built in one place. They reach
// the caller of the C++ entry point (TUpgradeOutcome::error); the exported
// function reports only its Boolean.
#ifndef ARCHIVE_UPGRADE_MESSAGES_H_
#define ARCHIVE_UPGRADE_MESSAGES_H_

#include <string>

namespace archive_upgrade::messages {

// The version text is inserted between quotes as given, without escaping.
inline std::string UnknownSourceVersion(const std::string& v) {
  return "source version \"" + v + "\" is not upgraded (10.x to 17.x only)";
}
inline std::string FileNameRefused(const std::string& name) {
  return "\"" + name + "\" is not an accepted project file name";
}
inline std::string FileMissing(const std::string& name) {
  return "\"" + name + "\" does not exist";
}
inline std::string ReadOnly(const std::string& name) {
  return "\"" + name + "\" is read-only";
}
inline std::string FolderReadOnly(const std::string& folder) {
  return "the folder \"" + folder + "\" is read-only";
}
// why is appended after a colon, the pattern shared by every builder that takes a reason.
inline std::string LinkUnresolved(const std::string& name,
                                  const std::string& why) {
  return "cannot follow the link \"" + name + "\": " + why;
}
// name is the project file; why carries the reason the hold failed.
inline std::string FileInUse(const std::string& name, const std::string& why) {
  return "\"" + name + "\" cannot be held for the upgrade: " + why;
}
inline std::string WorkingCopyFailed(const std::string& name,
                                     const std::string& why) {
  return "cannot make a working copy of \"" + name + "\": " + why;
}
inline std::string NotAnArchive(const std::string& name,
                                const std::string& why) {
  return "\"" + name + "\" is not a readable project archive: " + why;
}
inline std::string EmptyDataPath(const std::string& data_path) {
  return "no PROFILE.INI and no table in data path \"" + data_path + "\"";
}
inline std::string EntryUnreadable(const std::string& entry) {
  return "entry \"" + entry +
         "\" cannot be read (wrong password or damaged data)";
}
inline std::string NoWorkSummary(const std::string& entry) {
  return "entry \"" + entry + "\" holds no work summary (missing or empty)";
}
inline std::string TableNotWritten(const std::string& table) {
  return "table \"" + table + "\" could not be written";
}
// from and to are table names; the message explains why the copy by position is refused.
inline std::string TooManyFields(const std::string& from,
                                 const std::string& to) {
  return "table \"" + from + "\" has more fields than \"" + to +
         "\": copying by position would drop values";
}
inline std::string RenameFailed(const std::string& from, const std::string& to,
                                const std::string& why) {
  return "cannot rename \"" + from + "\" to \"" + to + "\": " + why;
}
inline std::string NoFreeName(const std::string& first) {
  return "no free name for \"" + first + "\"";
}
// Common form of the backup messages; the three builders below call it, each with its own reason.
inline std::string BackupNotWritten(const std::string& backup,
                                    const std::string& why) {
  return "no backup copy was written to \"" + backup + "\": " + why;
}
// A folder already occupying the backup name is reported as a failed backup write.
inline std::string BackupIsAFolder(const std::string& backup) {
  return BackupNotWritten(backup, "a folder has that name");
}
// Used when a run that finishes a stopped run finds no backup copy from that earlier run.
inline std::string NoStagedBackup(const std::string& backup) {
  return BackupNotWritten(
      backup, "the stopped run this run finished had made no backup copy");
}
// The staged copy's name is quoted inside the reason, so the message carries two quoted paths.
inline std::string StagedBackupGone(const std::string& backup,
                                    const std::string& staged) {
  return BackupNotWritten(backup, "the copy the stopped run had made, \"" +
                                      staged + "\", is gone or changed");
}

}  // namespace archive_upgrade::messages

#endif  // ARCHIVE_UPGRADE_MESSAGES_H_
