# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced first by each script of scripts/ with the script's arguments: with
# --help (or -h) as the first one, prints the script's opening comment (what it
# does, its arguments) and ends the script before it has done anything.
case "${1:-}" in
    -h | --help)
        sed -n '2,${/^# SPDX-License-Identifier:/d;/^#/!q;s/^# \{0,1\}//;p;}' "$0"
        exit 0
        ;;
esac

# Ends the script with status 2 and a pointer to --help.
usage_error() {
    echo "$(basename "$0"): $* (see $(basename "$0") --help)" >&2
    exit 2
}
