// Every message text the table engine raises, in one place.
#ifndef TABLE_ENGINE_MESSAGES_H_
#define TABLE_ENGINE_MESSAGES_H_

namespace table_engine {

// Each entry is an inline constexpr char array. Under C++17 this gives every file that includes
// the header one shared definition, and each entry can be passed anywhere a C string is expected.
inline constexpr char kSNoFields[] = "There must be at least one field";
// This text ends with a space, and the two texts after it begin with one, so the pieces keep their
// spacing when they are joined with other text.
inline constexpr char kSFieldDefPrefix[] = "Fielddef ";
// %d is a printf-style placeholder, so formatting this text needs one int argument.
inline constexpr char kSDatatypeNotSupported[] = " Datatype %d not supported.";
inline constexpr char kSSizeNotSupported[] = " Size %d not supported.";
inline constexpr char kSTooManyFieldDefs[] =
    "Too many fielddefs. Please raise MT_MAX_FIELDS value.";
inline constexpr char kSBookmarkCounterOutOfRange[] =
    "Bookmark counter is out of range. Please close and reopen table.";
inline constexpr char kSAutoIncOutOfRange[] =
    "Auto-increment value is out of range.";
// %s takes a C string, and the name is printed between single quotes.
inline constexpr char kSDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char kSTableMustBeClosed[] =
    "Table must be closed for this operation.";
inline constexpr char kSInvalidArgument[] = "Invalid argument.";
inline constexpr char kSChildrenAttached[] =
    "Children are attached to this table.";
inline constexpr char kSTransactionNeedsVersioning[] =
    "Transactioning requires multiversion versioning.";
inline constexpr char kSInvalidLocale[] = "Invalid locale.";
// The trailing space leaves room for text appended straight after it.
inline constexpr char kSInvalidRecord[] = "Invalid record ";
inline constexpr char kSCantAttachToSelf[] =
    "Cant attach memorytable to it self.";
inline constexpr char kSCantAttachToAttachment[] =
    "Cant attach to another table which itself is an attachment.";
inline constexpr char kSTableIsAttached[] =
    "Table is attached to another table.";
// Formatting this text needs the bookmark as an int for %d.
inline constexpr char kSBookmarkNotFound[] = "Bookmark %d not found.";
// This is a plain int rather than text, declared right after the bookmark message.
inline constexpr int kBookmarkNotFoundNumber = -200;
inline constexpr char kSDuplicateIndexValue[] =
    "Duplicate index value. Operation aborted.";
inline constexpr char kSMissingIndexDefNames[] =
    "Missing Name or FieldNames in IndexDef!";
inline constexpr char kSValuesDimension[] =
    "Values variant array has invalid dimension count";
inline constexpr char kSMoreFieldsThanValues[] = "More fields than values";
inline constexpr char kSInvalidClassTypecast[] = "Invalid class typecast";
// Formatting this text needs a C string argument for %s.
inline constexpr char kSIndexFieldType[] = "Can't index on field %s";
inline constexpr char kSTooManyKeyFields[] = "Too many fields in a key.";

inline constexpr char kSNoFormat[] = "No format specified.";
inline constexpr char kSNoStream[] = "No stream specified.";
inline constexpr char kSNoLoadFieldCount[] =
    "Couldnt determine field count for load.";
inline constexpr char kSAppendAndStructure[] =
    "Cannot both append and copy structure.";
inline constexpr char kSDeltaHandlerNotAssigned[] =
    "Delta handler is not assigned to any memorytables.";
// Unlike the entries above, this is not a sentence. It reads as a name rather than a message.
inline constexpr char kSSortIndexName[] = "__MT__DEFSORT";

}  // namespace table_engine

#endif  // TABLE_ENGINE_MESSAGES_H_
