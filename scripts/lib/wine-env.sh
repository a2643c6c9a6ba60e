# A private desktop for Wine: Xvfb on a free display and a private WINEPREFIX.
# Every process started here is recorded and stopped by its PID in
# stop_wine_env (the wineserver of the private prefix is told to end too).
VANTREL_ROOT=${VANTREL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
VANTREL_PIDS=()

start_xvfb() {
  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  VANTREL_PIDS+=($!)
  export DISPLAY=":${n}"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not come up on $DISPLAY" >&2
  return 1
}

start_wineprefix() {
  export WINEPREFIX="${VANTREL_WINEPREFIX:-$VANTREL_ROOT/build/wineprefix}"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and asking for them would hang.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  wineserver -w 2>/dev/null || true
  install_marlett
  # Every time, so that a prefix left at another scale starts at 100 % again.
  configure_wine_display 96
}

# Wine draws the minimize, maximize and close buttons of a caption with the
# Marlett symbol font, as Windows does. Debian's Wine 8 looks for its own
# fonts (fonts-wine's /usr/share/wine/fonts) under "<data dir>\..\fonts",
# a path its file lookup does not resolve, so it loads none of them, and
# the buttons show Marlett's character codes ("0", "1", "r") in whatever
# font stands in. The prefix's Fonts folder, where Windows keeps Marlett, is
# always read: Marlett goes there. Only Marlett: the other faces of
# fonts-wine (Tahoma among them) would change the fonts the tests measure.
install_marlett() {
  local marlett=/usr/share/wine/fonts/marlett.ttf
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  [ -f "$marlett" ] && [ -d "$fonts" ] || return 0
  cmp -s "$marlett" "$fonts/marlett.ttf" || cp "$marlett" "$fonts/marlett.ttf"
}

stop_wine_env() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  local pid
  for pid in "${VANTREL_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VANTREL_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  VANTREL_PIDS=()
}

# The bytes of a UTF-16LE string of ASCII text, comma-separated hex as .reg
# files write them, with the terminating NUL.
_reg_utf16() {
  local text=$1 out="" i
  for ((i = 0; i < ${#text}; i++)); do
    out+=$(printf '%02x,00,' "'${text:i:1}")
  done
  printf '%s00,00' "$out"
}

# A LOGFONTW (92 bytes) as .reg hex: the face at the given height in pixels
# (negative: character height), normal weight, default character set.
_reg_logfont() {
  local face=$1 height=$2 bytes="" i value
  value=$(( (height + 4294967296) % 4294967296 ))
  bytes=$(printf '%02x,%02x,%02x,%02x' $((value & 255)) $(((value >> 8) & 255)) \
    $(((value >> 16) & 255)) $(((value >> 24) & 255)))
  bytes+=",00,00,00,00,00,00,00,00,00,00,00,00,90,01,00,00"  # width, escapement, orientation, weight 400
  bytes+=",00,00,00,01,00,00,00,00"                          # italic..pitch; DEFAULT_CHARSET
  local name
  name=$(_reg_utf16 "$face")
  local count=$(( (${#name} + 1) / 3 ))  # bytes written for the face and its NUL
  bytes+=",$name"
  for ((i = count; i < 64; i++)); do bytes+=",00"; done
  printf '%s' "$bytes"
}

# Shows the prefix's desktop the way Windows 10 shows the recorder: "Segoe UI"
# (the controls' font, and on Windows the caption's and the message box's
# font too) drawn with Carlito, whose widths come close to Segoe UI's (so a
# caption fits its control as it does on Windows), and whose missing
# characters come from Symbola (the play, pause and stop signs) and
# WenQuanYi Micro Hei (Chinese).
# Both through font links: Wine resolves a face it does not have to the
# first font of that face's link list, and draws a character the resolved
# font lacks with the first font linked to that font's own name that has it.
# Also sets the display scale (LogPixels, 96 unless given); the system fonts
# are 9 points at any scale. Installs nothing: the fonts come from Debian
# packages.
configure_wine_display() {
  local dpi=${1:-96}
  local reg
  reg=$(mktemp --suffix=.reg)
  local segoe fallbacks
  segoe="$(_reg_utf16 "Carlito-Regular.ttf,Carlito"),00,00"
  fallbacks="$(_reg_utf16 "Symbola_hint.ttf,Symbola"),$(_reg_utf16 "wqy-microhei.ttc,WenQuanYi Micro Hei"),00,00"
  # Wine keeps these at 96 DPI and scales them to LogPixels itself.
  local font
  font=$(_reg_logfont "Segoe UI" -12)
  {
    printf 'Windows Registry Editor Version 5.00\n\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\n'
    printf '"Segoe UI"=hex(7):%s\n' "$segoe"
    printf '"Carlito"=hex(7):%s\n\n' "$fallbacks"
    printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n'
    printf '"LogPixels"=dword:%08x\n\n' "$dpi"
    printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\n'
    local name
    for name in CaptionFont SmCaptionFont MenuFont StatusFont MessageFont IconFont; do
      printf '"%s"=hex:%s\n' "$name" "$font"
    done
  } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$reg"
  # As UTF-16 with its mark: regedit then reads hex(7) as UTF-16 strings.
  wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
  local rc=$?
  rm -f "$reg"
  wineserver -w 2>/dev/null || true
  return $rc
}
