// Features of this system: the setting "<feature>" of the system configuration
// (TaneConf: "/etc/taneinfo.conf", then "/etc.defaults/taneinfo.conf") is "yes".
#pragma once

// Nonzero when the system supports feature (for example "support_s2s"), 0 when not.
int KLIBCSupportGet(const char* feature);
