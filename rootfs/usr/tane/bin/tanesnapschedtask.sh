#!/bin/sh
# Scheduled snapshot of a shared folder, run by the task scheduler as
#   tanesnapschedtask.sh local share NAME
# Takes a snapshot marked as scheduled and applies the folder's retention policy. NAME is one
# argument and is only ever passed on quoted, so it is taken literally.
if [ "$#" -ne 3 ] || [ "$1" != local ] || [ "$2" != share ]; then
  echo "usage: tanesnapschedtask.sh local share NAME" >&2
  exit 2
fi
ctl=
for c in "${TANE_BIN_DIR:+$TANE_BIN_DIR/tanectl}" "$(dirname "$0")/tanectl"; do
  if [ -n "$c" ] && [ -x "$c" ]; then
    ctl=$c
    break
  fi
done
if [ -z "$ctl" ]; then
  ctl=$(command -v tanectl) || {
    echo "tanesnapschedtask.sh: tanectl not found" >&2
    exit 1
  }
fi
exec "$ctl" system snapshot scheduled -- "$3"
