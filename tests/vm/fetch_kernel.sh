#!/bin/sh
# Fetches the kernel package the VM tests boot (the one linux-image-amd64 depends on) into DIR,
# once: a package already there is used as it is.
set -eu
dir=$1
ls "$dir"/linux-image-*-amd64_*.deb >/dev/null 2>&1 && exit 0
mkdir -p "$dir"
kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
package=$(kernel)
if [ -z "$package" ]; then  # no package lists yet (a fresh container)
  if [ "$(id -u)" -eq 0 ]; then apt-get update -q; else sudo apt-get update -q; fi
  package=$(kernel)
fi
[ -n "$package" ] || { echo "fetch_kernel.sh: no kernel behind linux-image-amd64" >&2; exit 1; }
cd "$dir"
# As root apt-get would hand the download to its own user, who may not write here.
apt-get -q -o APT::Sandbox::User="$(id -un)" download "$package"
