#!/bin/sh
# vx-cli.pc as cmake/pkgconfig.cmake writes it, for library folders of
# every depth and absolute ones: pkg-config must derive exactly the
# installed library and include folders.  The file was once written for a
# library folder one level deep only, so that under /usr with
# lib/x86_64-linux-gnu it named /usr/lib/include.
#   pkgconfig_folders.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# prefix | library folder | include folder | expected libdir | expected includedir
while IFS='|' read -r prefix libdir incdir want_lib want_inc; do
  [ -n "$prefix" ] || continue
  root=$work/case
  rm -rf "$root"
  case "$libdir" in
    /*) pcdir=$root$libdir/pkgconfig ;;
    *) pcdir=$root$prefix/$libdir/pkgconfig ;;
  esac
  mkdir -p "$pcdir"
  cmake -DLIBDIR="$libdir" -DINCLUDEDIR="$incdir" -DPREFIX="$prefix" -DOUT="$pcdir/vx-cli.pc" \
        -P "$source_dir/cmake/pkgconfig.cmake"
  for var in libdir includedir; do
    got=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=$var vx-cli)
    # Resolved against the staged tree for relative folders, as written
    # for absolute ones.
    if [ "$var" = libdir ]; then want=$want_lib; else want=$want_inc; fi
    case "$want" in
      @*) want=$root${want#@} ;;
    esac
    norm=$(realpath -m "$got")
    if [ "$norm" != "$want" ]; then
      echo "prefix $prefix, libdir $libdir, includedir $incdir: $var is $got ($norm), want $want"
      status=1
    fi
  done
done <<'END'
/usr|lib|include|@/usr/lib|@/usr/include
/usr|lib64|include|@/usr/lib64|@/usr/include
/usr|lib/x86_64-linux-gnu|include|@/usr/lib/x86_64-linux-gnu|@/usr/include
/usr|lib/aarch64-linux-gnu|include|@/usr/lib/aarch64-linux-gnu|@/usr/include
/opt/vx-cli|lib/x86_64-linux-gnu|include/vx|@/opt/vx-cli/lib/x86_64-linux-gnu|@/opt/vx-cli/include/vx
/usr|/opt/vx-libs/lib|include|/opt/vx-libs/lib|/usr/include
/usr|lib|/opt/vx-headers|@/usr/lib|/opt/vx-headers
END
[ "$status" -eq 0 ] && echo "vx-cli.pc: every library and include folder found"
exit $status
