#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring and a throwaway HOME, so
# the libsecret adapter meets a real Secret Service. Exits 77 (skipped) when the tools are missing.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "dbus-run-session or gnome-keyring-daemon missing: skipped"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QUORVEL_KEYRING
export QUORVEL_LIBSECRET_SESSION=1
exec dbus-run-session -- sh -c 'printf "quorvel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && sleep 0.5 && exec "$@"' sh "$@"
