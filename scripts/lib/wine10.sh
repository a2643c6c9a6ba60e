# shellcheck shell=bash
# The Wine 10 leg: a Debian trixie chroot that carries Wine 10 (its C library
# is newer than the host's, so Wine 10 cannot run on the host itself), and a
# way to run a command inside it on a private desktop, sound server and
# prefix.
#
# Where it lives: /var/cache/vantrel/trixie-wine10 (VANTREL_WINE10_ROOT
# overrides). Outside the work tree on purpose: it takes about 8 minutes and
# 2.7 GB to build, and every clone on this machine (each worktree, and CI's
# fresh clone) reuses the one copy; a fresh machine builds it once. It is
# built in a side folder and moved into place, and the stamp file is written
# last, so a build that was interrupted is never taken for a complete one.
# The stamp holds the package list; changing the list rebuilds the chroot.
# A lock keeps two runs on one machine from building it at the same time.
#
# Source this file, then:
#   wine10_ensure_chroot    build the chroot unless a complete one is there
#   wine10_run CMD...       run CMD (a path relative to the repository, with
#                           its arguments) inside the chroot, with the
#                           repository at /vantrel, its own Xvfb, PulseAudio
#                           and WINEPREFIX (build/wineprefix-wine10)
#
# Isolation: wine10_run enters new mount, PID and network namespaces. Every
# mount exists only in that mount namespace and every process started in it
# lives in that PID namespace, so when the run ends, whether it passed,
# failed or was interrupted, the kernel drops the mounts and ends every
# process left over. The trap inside stops Xvfb, PulseAudio and the
# wineserver in order first, and unmounts explicitly. The private network
# namespace keeps the X server's abstract socket and the display number apart
# from the host's displays.

VANTREL_ROOT=${VANTREL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
VANTREL_WINE10_ROOT=${VANTREL_WINE10_ROOT:-/var/cache/vantrel/trixie-wine10}
VANTREL_WINE10_MIRROR=${VANTREL_WINE10_MIRROR:-http://deb.debian.org/debian}
# Recommended packages come along, as on the host: Wine's fonts and the GL
# pieces its Direct3D needs are recommendations. Mesa draws in software
# (llvmpipe) for Wine's Direct3D 11 device.
VANTREL_WINE10_PACKAGES=(wine wine64 xvfb x11-utils libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  pulseaudio pulseaudio-utils sox fonts-wqy-microhei procps)

wine10_stamp() { echo "$VANTREL_WINE10_ROOT/.vantrel-complete"; }

wine10_chroot_complete() {
  [ -f "$(wine10_stamp)" ] && [ "$(cat "$(wine10_stamp)")" = "${VANTREL_WINE10_PACKAGES[*]}" ]
}

# Builds the chroot in ROOT.partial, inside a private mount namespace so the
# /proc and /dev that apt needs are never left mounted.
wine10_build_chroot() {
  local partial=$VANTREL_WINE10_ROOT.partial
  rm -rf "$partial" "$VANTREL_WINE10_ROOT"
  # debootstrap mounts /proc and /sys in the target while it works; in a
  # mount namespace of its own those mounts end with it, even when it is
  # interrupted.
  unshare --mount --propagation private \
    debootstrap --variant=minbase trixie "$partial" "$VANTREL_WINE10_MIRROR" || return 1
  unshare --mount --propagation private --fork bash -s "$partial" "${VANTREL_WINE10_PACKAGES[@]}" <<'EOF' || return 1
set -e
root=$1
shift
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
chroot "$root" apt-get update -qq
DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --install-recommends "$@" >/dev/null
chroot "$root" apt-get clean
umount -R "$root/dev"
umount "$root/proc"
EOF
  mv "$partial" "$VANTREL_WINE10_ROOT" || return 1
  echo "${VANTREL_WINE10_PACKAGES[*]}" >"$(wine10_stamp)"
}

wine10_ensure_chroot() {
  local ok=0
  mkdir -p "$(dirname "$VANTREL_WINE10_ROOT")"
  exec {wine10_lock}>"$VANTREL_WINE10_ROOT.lock"
  flock "$wine10_lock"
  if wine10_chroot_complete; then
    echo "reusing $VANTREL_WINE10_ROOT"
  else
    echo "building $VANTREL_WINE10_ROOT"
    wine10_build_chroot || ok=1
  fi
  flock -u "$wine10_lock"
  exec {wine10_lock}>&-
  [ $ok -eq 0 ] && chroot "$VANTREL_WINE10_ROOT" dpkg-query -W -f='${Package} ${Version}\n' wine wine64
}

wine10_run() {
  wine10_chroot_complete || { echo "wine10: no complete chroot at $VANTREL_WINE10_ROOT" >&2; return 1; }
  # --kill-child: should this shell die, the namespace's first process gets
  # SIGKILL, and with it every process of the namespace and every mount.
  unshare --mount --pid --net --fork --kill-child --propagation private \
    bash "$VANTREL_ROOT/scripts/lib/wine10.sh" --inside "$VANTREL_WINE10_ROOT" "$VANTREL_ROOT" "$@"
}

# --- inside the namespaces (PID 1 of the new PID namespace) ---------------

wine10_inside() {
  local root=$1 repo=$2
  shift 2
  local mounts=()
  wine10_unmount() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null; done
    mounts=()
  }
  trap wine10_unmount EXIT
  mount -t proc proc "$root/proc" && mounts+=("$root/proc") || return 1
  mount --rbind /dev "$root/dev" && mounts+=("$root/dev") || return 1
  mount -t tmpfs tmpfs "$root/tmp" && mounts+=("$root/tmp") || return 1
  mkdir -p "$root/vantrel"
  mount --bind "$repo" "$root/vantrel" && mounts+=("$root/vantrel") || return 1
  ip link set lo up 2>/dev/null || true
  # Not exec: this shell stays PID 1 so that its trap unmounts afterwards.
  # In the background and waited for, so that a signal runs the trap at once.
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    bash /vantrel/scripts/lib/wine10.sh --session "$@" &
  local child=$!
  trap 'kill -TERM $child 2>/dev/null; wait $child; exit 130' INT TERM
  wait $child
}

# Inside the chroot: the private desktop, sound server and prefix, then CMD.
wine10_session() {
  export VANTREL_ROOT=/vantrel
  export VANTREL_WINEPREFIX=/vantrel/build/wineprefix-wine10
  cd /vantrel || return 1
  source scripts/lib/wine-env.sh
  source scripts/lib/pulse.sh
  wine10_session_stop() {
    pulse_stop
    stop_wine_env
  }
  trap wine10_session_stop EXIT
  start_xvfb || return 1
  start_wineprefix || return 1
  start_pulse || return 1
  "$@" &
  local child=$!
  trap 'kill -TERM $child 2>/dev/null; exit 130' INT TERM
  wait $child
}

if [ "${1:-}" = --inside ]; then
  shift
  wine10_inside "$@"
  exit $?
elif [ "${1:-}" = --session ]; then
  shift
  wine10_session "$@"
  exit $?
fi
