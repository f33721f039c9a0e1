#!/bin/sh
# Builds the README's C example (its first ```c block) with the given
# compiler flags and runs it: its console session logs in with the
# example's password, runs the example's command and logs out.
#   readme_example.sh README WORKDIR CC "EMULATOR" [FLAG]...
# EMULATOR ("" for none) runs the program of a cross-build.
set -eu
readme=$1 work=$2 cc=$3 emulator=$4
shift 4
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$readme" >"$work/example.c"
if ! grep -q cli_server_start "$work/example.c"; then
  echo "readme_example.sh: no C example in $readme" >&2
  exit 1
fi
"$cc" -std=c99 -Wall -Werror -o "$work/example" "$work/example.c" "$@"
# Enter is a carriage return, as a terminal in raw mode sends it.
printf 'valdrex\rchange-me\renable\rconfig\rshow port 3\rlogout\r' >"$work/example.in"
# shellcheck disable=SC2086
if ! $emulator "$work/example" <"$work/example.in" >"$work/example.out" 2>&1 ||
   ! grep -q "port 3 is up" "$work/example.out"; then
  cat "$work/example.out"
  echo "readme_example.sh: the README's example did not answer its command" >&2
  exit 1
fi
echo "the README's C example: logged in, answered 'show port 3', logged out"
