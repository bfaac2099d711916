// The platform's record owners under the module's older names; new code includes
// tane/owners.h (through frame/handler_frame.h) directly.
#pragma once

#include "tane/owners.h"

namespace tane::module {
using tane::AclOwner;
using tane::HashOwner;
using tane::ListOwner;
using tane::MResultOwner;
using tane::Owner;
using tane::SchedTaskOwner;
using tane::ShareArgsOwner;
using tane::ShareOwner;
using tane::SnapChainOwner;
}  // namespace tane::module
