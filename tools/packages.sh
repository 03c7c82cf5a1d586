# Installs the Debian packages named as arguments that are not installed yet:
# as root directly, otherwise through sudo.
# SPDX-License-Identifier: MIT
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    case " ${missing[*]} " in
        *:i386\ *) "${sudo[@]}" dpkg --add-architecture i386 ;;
    esac
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2
}

# What building, running and packaging lsmedia on Linux needs (cpack's .deb
# takes its Depends from dpkg-shlibdeps, and looks at the files with file).
LSMEDIA_BUILD_PACKAGES=(cmake make g++ pkg-config libgstreamer1.0-dev libasound2-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-alsa
    gstreamer1.0-pulseaudio gstreamer1.0-pipewire libpulse-dev libpipewire-0.3-dev libgtk-3-dev
    libgtk-3-0 libncurses-dev libseccomp-dev dpkg-dev
    file)
# What cross-building for 32-bit Windows and testing it under Wine need.
LSMEDIA_WINDOWS_PACKAGES=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386)
# What the fuzzing runs need.
LSMEDIA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What the Linux tests need besides: GoogleTest, sound servers of their own
# (PulseAudio, and PipeWire with WirePlumber and pipewire-pulse).
# A real X server for the error window, tools to drive it, zenity as every
# GNOME desktop has it (nothing may spawn it), and tmux and GNU screen as
# real terminals for the terminal box; Python for the package test's minimal
# root; GStreamer's tools for the plugins it blacklisted.
LSMEDIA_TEST_PACKAGES=(libgtest-dev libgmock-dev valgrind dpkg-dev man-db groff-base unzip
    gstreamer1.0-tools pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber pipewire-pulse
    xvfb xauth xdotool x11-utils imagemagick libx11-dev zenity dbus-x11 at-spi2-core tmux screen
    lintian file python3)
