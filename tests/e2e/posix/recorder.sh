#!/bin/sh
# Stand-in program: writes its arguments, one "[arg]" a line, to NAME.args
# in the working folder, NAME being its own file name without ".exe".
name=$(basename "$0")
name=${name%.exe}
partial=".$name.args.$$"
for arg in "$@"; do printf '[%s]\n' "$arg"; done > "$partial"
mv "$partial" "$name.args"
