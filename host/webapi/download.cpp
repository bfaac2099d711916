// APIDownload: the method writes its own answer on standard output; stdio's buffer is
// flushed on both sides so that nothing the host or the method wrote earlier is reordered.
#include "tane_webapi/download.h"

#include <cstdio>

namespace TANE {

APIDownload::APIDownload() { std::fflush(stdout); }

APIDownload::~APIDownload() { std::fflush(stdout); }

}  // namespace TANE
