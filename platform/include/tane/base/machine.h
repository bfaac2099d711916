// Facts about the kind of system, read from the system configuration
// (TaneConf: "/etc/taneinfo.conf", then "/etc.defaults/taneinfo.conf").
#pragma once

// Nonzero on a USB-station model (setting "usbstation" = "yes").
int KLIBCIsUSBStation();
// Nonzero on the container edition (setting "container_edition" = "yes").
int TANEIsDockerVUK();
