# The PC around the instrument: serial ports that cannot be the instrument and ports that
# another program holds. SetupAPI lists each simulated port's device (its enumerator,
# description, friendly name and PortName, as Windows lists the devices of the Ports class), and the pty
# shim, preloaded into this prefix's wineserver (which is what opens a port under Wine),
# makes a chosen port's open wait as an outgoing Bluetooth port's does, or refuses it as for
# a port that another program holds (FWL_PTY_OPEN_RULES).

PORTS_CLASS_GUID='{4D36E978-E325-11CE-BFC1-08002BE10318}'
BLUETOOTH_PORT_DEVICE='BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000'
USB_PORT_DEVICE='USB\VID_1D5A&PID_5E71'
USB_PORT_DESCRIPTION='USB Serial Device'

# The Enum key of a simulated port's device: _port_device_key COMn usb|bluetooth
_port_device_key() {
  local device=$USB_PORT_DEVICE
  [ "$2" = bluetooth ] && device=$BLUETOOTH_PORT_DEVICE
  printf 'HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\%s\\sim-%s' "$device" "${1,,}"
}

# Lists the ports' devices in SetupAPI: ports_list_devices COMn:usb|bluetooth ...
ports_list_devices() {
  local item com kind key description content=""
  PORT_DEVICE_KEYS=()
  for item in "$@"; do
    com=${item%%:*} kind=${item#*:}
    key=$(_port_device_key "$com" "$kind")
    description=$USB_PORT_DESCRIPTION
    [ "$kind" = bluetooth ] && description='Standard Serial over Bluetooth link'
    # Windows names a port's device in Device Manager by its friendly name, the port in brackets.
    content+=$(printf '[%s]\r\n"ClassGUID"="%s"\r\n"DeviceDesc"="%s"\r\n"FriendlyName"="%s (%s)"\r\n\r\n[%s\\Device Parameters]\r\n"PortName"="%s"\r\n\r\n' \
      "$key" "$PORTS_CLASS_GUID" "$description" "$description" "$com" "$key" "$com")$'\r\n'
    PORT_DEVICE_KEYS+=("$key")
  done
  _wine_dfu_import port-devices "$content"
}

# Takes the listed devices off SetupAPI's list again.
ports_unlist_devices() {
  local key content=""
  for key in "${PORT_DEVICE_KEYS[@]}"; do content+=$(printf '[-%s]\r\n' "$key")$'\r\n'; done
  _wine_dfu_import port-devices-gone "$content"
}

# Starts this prefix's wineserver anew with the pty shim and the open rules in
# $PORT_OPEN_RULES; the next scenario's first Wine program starts an ordinary one.
ports_server_with_open_rules() {
  PORT_OPEN_RULES=$E2E_STATE/port-open-rules
  : >"$PORT_OPEN_RULES"
  "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1
  "${WINESERVER:-/usr/lib/wine/wineserver}" -w
  LD_PRELOAD=$E2E_HOST_BUILD/sim/serial/pty_modem_shim.so FWL_PTY_OPEN_RULES=$PORT_OPEN_RULES \
    "${WINESERVER:-/usr/lib/wine/wineserver}" -p >/dev/null 2>&1
}

# The open rule of a port: port_open_rule COMn "held" | "connect MS" | "" (none).
port_open_rule() {
  local link=$WINEPREFIX/dosdevices/${1,,}
  grep -vF "$link " "$PORT_OPEN_RULES" >"$PORT_OPEN_RULES.new"
  [ -z "$2" ] || echo "$link $2" >>"$PORT_OPEN_RULES.new"
  mv "$PORT_OPEN_RULES.new" "$PORT_OPEN_RULES"
}

ports_end() {
  ports_unlist_devices
  "${WINESERVER:-/usr/lib/wine/wineserver}" -k >/dev/null 2>&1
  "${WINESERVER:-/usr/lib/wine/wineserver}" -w
  return 0
}

# A laptop's Bluetooth port listed before the instrument's USB port: its open would wait
# 20 s for the paired device. It is passed over without being opened: the instrument is read
# in the time a read takes, and the window answers throughout.
scenario_ports_bluetooth_port_listed_first_is_never_opened() {
  ports_server_with_open_rules && ports_list_devices COM3:bluetooth COM5:usb || return 1
  attach_instruments "COM3:mode=silent" "COM5:series=7,serial=712345" || return 1
  port_open_rule COM3 "connect 20000" && start_loader || return 1
  local started rc=0 took pinger answered=0
  drv wait-text 1028 "$INSTR_CONNECT" 5000 || rc=1
  started=$SECONDS
  drv click 1011 >/dev/null || rc=1
  # The window is asked to answer every half second while the instrument is read, each time
  # within 2 s (under Wine an open that waits holds the whole prefix, the asking too).
  ( drv_channel pinger
    drv title >/dev/null || exit 1  # its own driver started before the first ask is timed
    while :; do
      asked=$(date +%s%N)
      drv answers 2000 >/dev/null || exit 1
      [ $(( ($(date +%s%N) - asked) / 1000000 )) -lt 2000 ] || exit 1
      sleep 0.5
    done ) &
  pinger=$!
  drv wait-text 1028 "$INSTR_CHOOSE_FILES" 40000 \; expect-text 1014 712345 || rc=1
  took=$((SECONDS - started))
  kill -0 "$pinger" 2>/dev/null && answered=1
  kill "$pinger" 2>/dev/null; wait "$pinger" 2>/dev/null
  echo "  the instrument was read in $took s"
  [ "$answered" = 1 ] || { echo "  the window stopped answering during the read" >&2; rc=1; }
  [ "$took" -lt 10 ] || { echo "  the read took $took s" >&2; rc=1; }
  [ -s "$E2E_STATE/com3.rx" ] && { echo "  the Bluetooth port was written to" >&2; rc=1; }
  shot read
  [ "$rc" = 0 ] && stop_loader
  ports_end
  return "$rc"
}

PORTS_BUSY_BOX=$'Порт USB Serial Device (COM5) занят другой программой!\n\nЗакройте программу, которая работает с этим портом (например, программу-терминал), затем попытайтесь соединиться ещё раз.'
PORTS_NO_LINK=$'Отсутствует связь с прибором!\n\nПопытаться соединиться ещё раз?'

# The instrument's USB port held by another program (a terminal left open on it): the box
# names the port and says what to do, then the usual question; with the port freed, Yes
# reads the instrument.
scenario_ports_busy_usb_port_is_named() {
  ports_server_with_open_rules && ports_list_devices COM5:usb || return 1
  attach_instruments "COM5:series=7,serial=712345" || return 1
  port_open_rule COM5 held && start_loader || return 1
  local rc=0
  drv wait-text 1028 "$INSTR_CONNECT" 5000 \; click 1011 \; expect-box "$PORTS_BUSY_BOX" 10000 \; box-centered || rc=1
  if [ "$rc" = 0 ]; then
    echo "  MainWindow: $(drv window-rect)"  # where the guide's picture of the box is cut
    shot busy-box
    drv answer-box 1 \; expect-box "$PORTS_NO_LINK" 5000 || rc=1
  fi
  if [ "$rc" = 0 ]; then
    shot question
    port_open_rule COM5 "" && drv answer-box 6 \; wait-text 1028 "$INSTR_CHOOSE_FILES" 20000 \
        \; expect-text 1014 712345 \; expect-no-box 500 || rc=1
  fi
  [ "$rc" = 0 ] && stop_loader
  ports_end
  return "$rc"
}
