// The USB and SD-card copy application: where it copies an inserted device to. Its settings
// live in "/usr/tane/etc/usbcopy.conf" (keys "usb_dest_folder", "usb_default_folder",
// "sd_dest_folder", "sd_default_folder"; values are share names).
#pragma once

// Kinds of copy sources.
enum : int { TANE_USBCOPY_USB = 1, TANE_USBCOPY_SD = 2 };

// Copies the destination share of kind into buf. Returns 0, or -1 (0x1500 when none is set,
// 0x0D00 for a bad kind or when it does not fit).
int USBCopyGetDestFolder(int kind, char* buf, int size);
// Copies the default destination share of kind into buf and tells whether that share
// exists: 1 when it does, 0 when not (or none is set: buf is then ""), -1 on failure.
int USBCopyCheckDefFolderExist(int kind, char* buf, int size);
