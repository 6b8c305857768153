// Exception classes and messages of the archive component, in one place.
#ifndef ARCHIVE_MESSAGES_H_
#define ARCHIVE_MESSAGES_H_

#include "platform/base/errors.h"

namespace archive {

class EBadZipFile : public platform::Exception {
 public:
  using Exception::Exception;
};
class EIncompleteZip : public platform::Exception {
 public:
  using Exception::Exception;
};
class ENotAZipFile : public platform::Exception {
 public:
  using Exception::Exception;
};
class EFatalUnzipError : public platform::Exception {
 public:
  using Exception::Exception;
};
class EUserCanceled : public platform::Exception {
 public:
  using Exception::Exception;
};
class EBiggerThanUncompressed : public platform::Exception {
 public:
  using Exception::Exception;
};
class ENotEnoughRoom : public platform::Exception {
 public:
  using Exception::Exception;
};
class ECantWriteUCF : public platform::Exception {
 public:
  using Exception::Exception;
};

inline constexpr char kSNotAValidZipFile[] = "Not a valid zip file!";
inline constexpr char kSIncompleteZipFile[] = "Incomplete Zip File";
inline constexpr char kSPrematureEnd[] = "Premature end of file reached";
inline constexpr char kSUserCanceledZipName[] =
    "User canceled setting zip file name.";
inline constexpr char kSUserCanceledDisk[] = "User canceled loading new disk.";
inline constexpr char kSUserCanceledZip[] = "User canceled Zip operation.";
inline constexpr char kSBiggerThanUncompressed[] =
    "File is larger than uncompressed size!";
inline constexpr char kSCantWriteUCF[] = "Cant write uncompressed file!";
inline constexpr char kSNotEnoughRoom[] = "Not enough room to write archive";
inline constexpr char kSIndexOutOfRange[] = "Index %d is out of range";
inline constexpr char kSUnknownMethod[] = "Unknown Compression Method";
inline constexpr char kSZipErrorCaption[] = "Zip Error";
inline constexpr char kSInsertDisk[] =
    "Please insert disk %d of the multi-disk set.";
// The table database refuses to write over a file that holds bytes but is
// not an archive: it was not written by this system.
inline constexpr char kSNotAnArchiveNotOverwritten[] =
    "%s is not a valid zip file: it is not overwritten";
// Span mode on this platform: a file name is one file, so the name of a disk
// already written cannot take the next disk.
inline constexpr char kSDiskNameInUse[] =
    "It already holds disk %d of this archive.";

// Buffered stream messages.
inline constexpr char kSSeekError[] = "Seek error";
inline constexpr char kSInvalidSeekOrigin[] = "Invalid seek origin (%d)";
inline constexpr char kSPutbackOverflow[] = "Putback overflow";

// Object list messages.
inline constexpr char kSSortedPut[] =
    "Cannot <Put> an Object in a sorted list!";
inline constexpr char kSDuplicateObject[] = "Duplicate Object index";
inline constexpr char kSNotInList[] = "tObject %s not in item list";
inline constexpr char kSListIndex[] = "List index out of bounds (%d)";

inline constexpr char kSCantCreateZipConfig[] =
    "Unable to create Zip Configuration File to disk";
inline constexpr char kSCantSaveZipConfig[] =
    "Unable to save Zip Configuration File to disk";

// File helper messages.
inline constexpr char kSCouldNotCopy[] = "Could not copy from ";
inline constexpr char kSErrorCaption[] = "Error";

}  // namespace archive

#endif  // ARCHIVE_MESSAGES_H_
