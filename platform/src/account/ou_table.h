// The organisational units of the domain, shared by the enumeration and the domain state.
#pragma once

#include <string>

namespace tane {
namespace user_enum {

// 1 when a unit with the (case-folded) key has members, 0 when not, -1 on failure.
int OuExists(const std::string& ouKey);

}  // namespace user_enum
}  // namespace tane
