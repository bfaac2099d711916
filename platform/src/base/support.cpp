// Feature switches of the system, read from the system configuration.
#include "tane/base/support.h"

#include "tane/base/conf.h"

int KLIBCSupportGet(const char* feature) {
  if (!feature || !*feature) return 0;
  return TaneConf().Def(feature, "no") == "yes" ? 1 : 0;
}
