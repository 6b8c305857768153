// Exception classes of the table engine.
#ifndef TABLE_ENGINE_ERRORS_H_
#define TABLE_ENGINE_ERRORS_H_

#include "platform/base/errors.h"

namespace table_engine {

using platform::EDatabaseError;

// EMemTableError derives from the platform's EDatabaseError, so a handler for EDatabaseError also
// catches every table-engine error declared here.
PLATFORM_DECLARE_EXCEPTION(EMemTableError, EDatabaseError);
PLATFORM_DECLARE_EXCEPTION(EMemTableFatalError, EMemTableError);
// An invalid record is a fatal error, so handlers of EMemTableFatalError and of EMemTableError
// both catch it.
PLATFORM_DECLARE_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError);
PLATFORM_DECLARE_EXCEPTION(EMemTableDupKey, EMemTableError);
PLATFORM_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError);
PLATFORM_DECLARE_EXCEPTION(EMemTableLocaleError, EMemTableError);
PLATFORM_DECLARE_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError);

}  // namespace table_engine

#endif  // TABLE_ENGINE_ERRORS_H_
