// Reading integer parameters. The checker admits any 64-bit integer for type code 1; a
// method that pages with int reads the value clamped to the int range instead of letting
// the conversion throw.
#pragma once

#include <json/json.h>

#include <climits>

namespace tane::module {

// v clamped to [INT_MIN, INT_MAX]; def when v is absent (null) or not an integer (a real
// with an integer value, such as 2.0, is a real, as the parameter checker sees it).
inline int ClampedInt(const Json::Value& v, int def) {
  if (v.type() != Json::intValue && v.type() != Json::uintValue) return def;
  if (v.isUInt64() && !v.isInt64()) return INT_MAX;
  const Json::Int64 n = v.asInt64();
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace tane::module
