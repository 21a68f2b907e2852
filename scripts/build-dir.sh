# Sourced by the build scripts. A build folder outside the source tree may
# have been made from another checkout; CMake then refuses it, so it is
# started afresh. Only a folder that holds a CMake cache is ever removed.
claim_build_dir() { # folder, source folder
    local cache="$1/CMakeCache.txt" home
    [ -f "$cache" ] || return 0
    home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
    if [ "$home" != "$2" ]; then
        echo "$1 was built from ${home:-another source}; starting it afresh for $2."
        rm -rf "$1"
    fi
}
