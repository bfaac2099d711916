// The stored form of an ACL, shared by the file functions and the share functions.
#pragma once

#include <cstddef>
#include <vector>

#include "tane/share/acl.h"

namespace tane {
namespace acl {

// The extended attribute that holds a file's ACL.
constexpr const char* kAttr = "user.tane.acl";

std::vector<unsigned char> Encode(const TANE_ACL& acl);
// False when the bytes are not a stored ACL of a known version.
bool Decode(const unsigned char* bytes, size_t n, TANE_ACL* acl);

}  // namespace acl
}  // namespace tane
