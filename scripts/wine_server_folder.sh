# shellcheck shell=bash
# Sourced. Debian's Wine server keeps its socket in a folder of its own
# under TMPDIR (or /tmp), whose name it writes into the prefix. The folder
# stays once the server has ended; Wine makes it again on its next start.

# wine_server_folder PREFIX NAME: NAME is set to the path of PREFIX's
# folder, or to nothing when the prefix names none or a name that is not
# Wine's own.
wine_server_folder() {
    # Named so as to be none of its callers' NAMEs, which it would hide.
    local wine_server_folder_name=""
    printf -v "$2" '%s' ""
    read -r wine_server_folder_name 2>/dev/null <"$1/wineserver" ||
        [ -n "$wine_server_folder_name" ] || return 0
    if [[ "$wine_server_folder_name" =~ ^wine-[A-Za-z0-9]{6}$ ]]; then
        printf -v "$2" '%s' "${TMPDIR:-/tmp}/$wine_server_folder_name"
    fi
}

# remove_wine_server_folder PREFIX: removes PREFIX's folder, once PREFIX's
# server has ended.
remove_wine_server_folder() {
    local folder
    wine_server_folder "$1" folder
    if [ -n "$folder" ]; then rm -rf "$folder"; fi
}
