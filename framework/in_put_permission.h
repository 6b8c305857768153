// The point-of-sale operations and the permission each of them needs.
#ifndef FRAMEWORK_IN_PUT_PERMISSION_H_
#define FRAMEWORK_IN_PUT_PERMISSION_H_

#include <array>
#include <string>

namespace framework {

inline constexpr int kPermissionRowCount = 34;

// One row: operation code, permission code, permission name (ANSI). Two
// operations may need the same permission; from row 16 on the operation
// and permission codes are equal.
using TPermissionTable =
    std::array<std::array<std::string, 3>, kPermissionRowCount>;

const TPermissionTable& PermissionTable();

}  // namespace framework

#endif  // FRAMEWORK_IN_PUT_PERMISSION_H_
