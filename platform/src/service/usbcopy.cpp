// The USB-copy destinations, read from the copy application's settings file.
#include "tane/service/usbcopy.h"

#include <string>

#include "tane/base/conf.h"
#include "tane/base/error.h"
#include "tane/folder/create.h"
#include "tane/base/testing.h"

namespace {

const char kUsbCopyConf[] = "/usr/tane/etc/usbcopy.conf";

// Reads key of the USB-copy settings into buf: its length, 0 when unset, -1 on failure.
int ReadKey(int kind, const char* which, char* buf, int size) {
  if ((kind != TANE_USBCOPY_USB && kind != TANE_USBCOPY_SD) || !buf || size <= 0) {
    KLIBCErrSet(TANE_ERR_BAD_PARAM);
    return -1;
  }
  buf[0] = '\0';
  if (KLIBCFileExist(kUsbCopyConf) != 1) return 0;
  std::string key = std::string(kind == TANE_USBCOPY_USB ? "usb_" : "sd_") + which;
  return KLIBCFileGetKeyValue(kUsbCopyConf, key.c_str(), buf, size, 0);
}

}  // namespace

int USBCopyGetDestFolder(int kind, char* buf, int size) {
  TANE_FAULT_POINT("USBCopyGetDestFolder");
  int n = ReadKey(kind, "dest_folder", buf, size);
  if (n < 0) return -1;
  if (n == 0) {
    KLIBCErrSet(TANE_ERR_NOT_FOUND);
    return -1;
  }
  return 0;
}

int USBCopyCheckDefFolderExist(int kind, char* buf, int size) {
  TANE_FAULT_POINT("USBCopyCheckDefFolderExist");
  int n = ReadKey(kind, "default_folder", buf, size);
  if (n <= 0) return n;
  int exists = 0;
  if (KLIBShareIsExist(buf, &exists) < 0) return -1;
  return exists ? 1 : 0;
}
