# What the install checks share, sourced after setting `check` to the check's name: a scratch
# directory that goes at exit, and fail MESSAGE.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "$check: FAILED: $*" >&2
    exit 1
}
