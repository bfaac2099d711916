// Feature switches of the system, read from the system configuration.
#include "tane/support.h"

#include "tane/conf.h"

int KLIBCSupportGet(const char* feature) {
  if (!feature || !*feature) return 0;
  return TaneConf().Def(feature, "no") == "yes" ? 1 : 0;
}
