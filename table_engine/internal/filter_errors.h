// TEMPORARY stand-in for the table engine's exception classes and the
// messages of the filter evaluator, until the engine's own messages header
// lands; then this file goes and filter_evaluator.h includes that header.
// The classes live in a nested namespace and are brought into
// table_engine by using-declarations in filter_evaluator.h, so that the
// engine's real classes, once present, clash at compile time instead of
// silently duplicating a class.
#ifndef TABLE_ENGINE_INTERNAL_FILTER_ERRORS_H_
#define TABLE_ENGINE_INTERNAL_FILTER_ERRORS_H_

#include "platform/errors.h"

namespace table_engine {
namespace filter_standin {

class EMemTableError : public platform::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
PLATFORM_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError);

}  // namespace filter_standin
}  // namespace table_engine

#endif  // TABLE_ENGINE_INTERNAL_FILTER_ERRORS_H_
