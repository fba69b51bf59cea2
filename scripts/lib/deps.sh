# Installs the Debian packages that building, testing and the demo need,
# when any is missing. Sourced by the scripts in scripts/.

vl_packages=(
    cmake ninja-build g++ clang-format pkg-config git python3
    libcups2-dev libcupsimage2-dev libplist-dev libpng-dev libtiff-dev libjpeg-dev
    libgtest-dev libbenchmark-dev
    # The real CUPS filter chain (cupsfilter, ppdc, cupstestppd, gstoraster)
    # and the cupsd the integration tests start.
    cups cups-client cups-daemon cups-filters cups-ppdc ghostscript poppler-utils
    # The Printer Application (PAPPL), and ipptool and curl for its tests.
    libpappl-dev cups-ipp-utils curl
    # The Debian package (cpack: dpkg-shlibdeps, file) and the manual pages.
    dpkg-dev file man-db groff-base gzip
)

vl_install_deps() {
    local missing=()
    local p
    for p in "${vl_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${missing[*]} (run as root or install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
