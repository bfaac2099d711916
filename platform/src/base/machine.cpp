// The kind of system, read from the system configuration.
#include "tane/base/machine.h"

#include <cstring>
#include <string>

#include "tane/base/conf.h"

namespace {

bool IsYes(const std::string& v) { return strcasecmp(v.c_str(), "yes") == 0; }

}  // namespace

int KLIBCIsUSBStation() { return IsYes(TaneConf().Def("usbstation", "no")) ? 1 : 0; }

int TANEIsDockerVUK() { return IsYes(TaneConf().Def("container_edition", "no")) ? 1 : 0; }
