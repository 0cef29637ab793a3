#!/usr/bin/env bash
# Starts the system D-Bus and the Avahi daemon when they are not running
# (the phone finds the receiver through Avahi). Needs root or sudo; without
# them it only says what is missing.
set -uo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

if [ -S /run/avahi-daemon/socket ] && pgrep -x avahi-daemon >/dev/null; then
  exit 0
fi
as_root mkdir -p /run/dbus
if ! [ -S /run/dbus/system_bus_socket ] || ! pgrep -x dbus-daemon >/dev/null; then
  as_root rm -f /run/dbus/pid
  as_root dbus-daemon --system --fork || echo "warning: could not start the system D-Bus" >&2
fi
as_root rm -f /run/avahi-daemon/pid
as_root avahi-daemon --daemonize --no-drop-root 2>/dev/null || as_root avahi-daemon --daemonize ||
  echo "warning: could not start avahi-daemon; iPhones will not find the receiver" >&2
for _ in $(seq 50); do
  [ -S /run/avahi-daemon/socket ] && exit 0
  sleep 0.1
done
echo "warning: avahi-daemon did not come up" >&2
exit 0
