#!/usr/bin/env bash
# Builds the Windows libraries of the whole program from Debian's source packages: a static
# Qt 5.15 (qtbase), libcurl with Schannel, libarchive with bzip2 and xz, libsodium for the
# signatures, and beside them the Windows zlib and the nlohmann-json headers of Debian's
# binary packages.
#
# They go to a cache folder outside the work tree, keyed by the source versions, the
# compiler and this script's own content; a complete folder is reused as it is.
#   windows-deps.sh            builds when needed; prints the folder on the last line
#   windows-deps.sh --print    prints the folder it would use, builds nothing
# The folder is also reachable as <cache>/current, the toolchain file's default.
set -euo pipefail

cache_root=${KELVANOR_WINDOWS_DEPS_CACHE:-/var/cache/kelvanor-windows-deps}
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
jobs=$(nproc)
qt_source=qtbase-opensource-src
sources=("$qt_source" curl libarchive bzip2 xz-utils libsodium)

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

# Runs one step and says how long it took.
step() {
  local name=$1 started=$SECONDS
  shift
  say "$name ..."
  "$@"
  say "$name took $((SECONDS - started)) s"
}

ensure_packages() {
  local missing=() package
  for package in dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nlohmann-json3-dev \
      cmake make perl python3 autoconf automake libtool; do
    [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" == "install ok installed" ]] ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

# apt-get source needs a deb-src line; a fresh machine has only deb lines. The new line
# mirrors the machine's own deb entries, so the sources match the installed archive.
ensure_deb_src() {
  if apt-cache showsrc bzip2 2>/dev/null | grep -q '^Version:'; then
    return
  fi
  local list=/etc/apt/sources.list.d/kelvanor-deb-src.sources
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  elif [[ -f /etc/apt/sources.list ]]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      >/etc/apt/sources.list.d/kelvanor-deb-src.list
  else
    die "no apt source list to derive a deb-src line from"
  fi
  say "added a deb-src line; updating the package lists"
  apt-get update -qq >&2
}

source_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

binary_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# --- the key -------------------------------------------------------------------------------
ensure_packages
ensure_deb_src

declare -A version
for package in "${sources[@]}"; do
  version[$package]=$(source_version "$package")
  [[ -n ${version[$package]} ]] || die "no source package $package"
done

key_text=$(
  for package in "${sources[@]}"; do echo "$package ${version[$package]}"; done
  echo "libz-mingw-w64-dev $(binary_version libz-mingw-w64-dev)"
  echo "nlohmann-json3-dev $(binary_version nlohmann-json3-dev)"
  echo "g++-mingw-w64-x86-64-posix $(binary_version g++-mingw-w64-x86-64-posix)"
  echo "mingw-w64-x86-64-dev $(binary_version mingw-w64-x86-64-dev)"
  "$cxx" --version | head -n 1
  sha256sum <"$0"
)
key=qt${version[$qt_source]%%+*}-$(sha256sum <<<"$key_text" | cut -c1-16)
dest=$cache_root/$key

if [[ ${1:-} == --print ]]; then
  echo "$dest"
  exit 0
fi

if [[ -e $dest/.complete ]]; then
  say "reusing $dest"
  ln -sfn "$key" "$cache_root/current"
  echo "$dest"
  exit 0
fi

# --- the build -----------------------------------------------------------------------------
total_started=$SECONDS
mkdir -p "$cache_root"
# one build of a key at a time; a second caller waits and then reuses it
exec 9>"$cache_root/$key.lock"
flock 9
if [[ -e $dest/.complete ]]; then
  say "reusing $dest (built meanwhile)"
  echo "$dest"
  exit 0
fi

# Built in place: the package files of curl name their libraries by absolute path. The
# mark .complete comes last, so a broken-off build is started again from nothing.
work=$cache_root/$key.work
stage=$dest
rm -rf "$work" "$stage"
mkdir -p "$work" "$stage"/{include,lib}
echo "$key_text" >"$stage/key.txt"

fetch_sources() {
  cd "$work"
  local package
  for package in "${sources[@]}"; do
    apt-get source -qq "$package=${version[$package]}" >"$work/apt-source-$package.log" 2>&1 ||
      { cat "$work/apt-source-$package.log" >&2; die "apt-get source $package failed"; }
  done
}

source_dir() {
  local dir
  dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
  [[ -n $dir ]] || die "no source folder for $1"
  echo "$dir"
}

# Debian ships the Windows zlib prebuilt; only the static library is copied, so no
# consumer can pick the import library by accident.
copy_zlib() {
  cp /usr/$triplet/include/zlib.h /usr/$triplet/include/zconf.h "$stage/include/"
  cp /usr/$triplet/lib/libz.a "$stage/lib/"
}

copy_nlohmann_json() {
  cp -r /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
}

build_bzip2() {
  local src obj=$work/bzip2-obj file
  src=$(source_dir bzip2)
  mkdir -p "$obj"
  for file in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$file.c" -o "$obj/$file.o"
  done
  "$triplet-ar" rcs "$stage/lib/libbz2.a" "$obj"/*.o
  cp "$src/bzlib.h" "$stage/include/"
}

build_xz() {
  local src
  src=$(source_dir xz-utils)
  mkdir -p "$work/xz-build"
  cd "$work/xz-build"
  "$src/configure" --host=$triplet --prefix="$stage" --enable-static --disable-shared \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls CC="$cc" >"$work/xz-configure.log" 2>&1 ||
    { tail -n 30 "$work/xz-configure.log" >&2; die "xz configure failed"; }
  make -j"$jobs" >"$work/xz-make.log" 2>&1 || { tail -n 30 "$work/xz-make.log" >&2; die "xz build failed"; }
  make install >>"$work/xz-make.log" 2>&1
}

build_libsodium() {
  local src
  src=$(source_dir libsodium)
  # the source package carries no configure script; Debian's own build makes it too
  (cd "$src" && autoreconf -fi) >"$work/libsodium-autoreconf.log" 2>&1 ||
    { tail -n 30 "$work/libsodium-autoreconf.log" >&2; die "libsodium autoreconf failed"; }
  mkdir -p "$work/libsodium-build"
  cd "$work/libsodium-build"
  "$src/configure" --host=$triplet --prefix="$stage" --enable-static --disable-shared \
    --disable-dependency-tracking --disable-ssp CC="$cc" >"$work/libsodium-configure.log" 2>&1 ||
    { tail -n 30 "$work/libsodium-configure.log" >&2; die "libsodium configure failed"; }
  make -j"$jobs" >"$work/libsodium-make.log" 2>&1 ||
    { tail -n 30 "$work/libsodium-make.log" >&2; die "libsodium build failed"; }
  make install >>"$work/libsodium-make.log" 2>&1
}

write_toolchain() {
  cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH "$stage;/usr/$triplet")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

cmake_build() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/$name-build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" >"$work/$name-configure.log" 2>&1 ||
    { tail -n 40 "$work/$name-configure.log" >&2; die "$name configure failed"; }
  cmake --build "$work/$name-build" -j"$jobs" >"$work/$name-make.log" 2>&1 ||
    { grep -m 20 -i 'error' "$work/$name-make.log" >&2; die "$name build failed"; }
  cmake --install "$work/$name-build" >>"$work/$name-make.log" 2>&1
}

build_curl() {
  # HTTP and HTTPS through Schannel, gzip and deflate through zlib; nothing else
  cmake_build curl "$(source_dir curl)" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$stage/include" -DZLIB_LIBRARY="$stage/lib/libz.a" \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF \
    -DCURL_STATICLIB=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
  # Without a CA file Schannel must use Windows' certificate store; a bundle path found
  # on this Linux machine must not become the program's default.
  if grep -E '^#define CURL_CA_(BUNDLE|PATH)' "$work/curl-build/lib/curl_config.h" >&2; then
    die "curl took a default CA file from the build machine"
  fi
}

build_libarchive() {
  # The zip reader with deflate, bzip2 and LZMA. CMake 3.25 crashes on libarchive's
  # ZLIB_WINAPI run test while cross-compiling; Debian's zlib is built without it, and
  # the _WITH_LIB entry keeps libarchive from discarding the given answer.
  cmake_build libarchive "$(source_dir libarchive)" \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_LZ4=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
    -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_INSTALL=ON -DENABLE_WIN32_XMLLITE=OFF \
    -DZLIB_INCLUDE_DIR="$stage/include" -DZLIB_LIBRARY="$stage/lib/libz.a" \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$stage/lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$stage/include" -DBZIP2_LIBRARIES="$stage/lib/libbz2.a" \
    -DBZIP2_LIBRARY_RELEASE="$stage/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$stage/include" -DLIBLZMA_LIBRARY="$stage/lib/liblzma.a"
  # only the static library is wanted
  rm -f "$stage"/lib/libarchive.dll.a "$stage"/bin/libarchive*.dll
  write_libarchive_package
}

# libarchive installs no CMake package, and CMake's own module knows nothing of a static
# library's needs: the header must not ask for DLL imports, and the link needs the
# compression libraries and the Windows crypto library it uses.
write_libarchive_package() {
  local dir=$stage/lib/cmake/LibArchive libarchive_version
  libarchive_version=$(sed -n 's/^Version: //p' "$stage/lib/pkgconfig/libarchive.pc")
  mkdir -p "$dir"
  cat >"$dir/LibArchiveConfig.cmake" <<'EOF'
get_filename_component(_libarchive_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET LibArchive::LibArchive)
  add_library(LibArchive::LibArchive STATIC IMPORTED)
  set_target_properties(LibArchive::LibArchive PROPERTIES
    IMPORTED_LOCATION "${_libarchive_prefix}/lib/libarchive_static.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_libarchive_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
    INTERFACE_LINK_LIBRARIES "${_libarchive_prefix}/lib/libbz2.a;${_libarchive_prefix}/lib/liblzma.a;${_libarchive_prefix}/lib/libz.a;bcrypt")
endif()
set(LibArchive_FOUND TRUE)
set(LibArchive_INCLUDE_DIRS "${_libarchive_prefix}/include")
set(LibArchive_LIBRARIES LibArchive::LibArchive)
EOF
  cat >"$dir/LibArchiveConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION $libarchive_version)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
set(PACKAGE_VERSION_EXACT FALSE)
EOF
}

build_qt() {
  local src build=$work/qt-build
  src=$(source_dir "$qt_source")
  mkdir -p "$build"
  cd "$build"
  # Debian's source drops the wintab folder, hence no tablet events.
  MAKEFLAGS=-j$jobs "$src/configure" -prefix "$stage/qt" -opensource -confirm-license \
    -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- \
    -static -static-runtime -release -no-opengl -no-feature-tabletevent \
    -no-feature-network -no-feature-sql -no-feature-xml -no-dbus -no-feature-testlib \
    -no-feature-concurrent -no-feature-printer \
    -qt-zlib -qt-libpng -no-libjpeg -no-gif -qt-pcre -qt-freetype -qt-harfbuzz -no-icu \
    -no-direct2d -no-vulkan -no-feature-sql-sqlite \
    -nomake examples -nomake tests -silent >"$work/qt-configure.log" 2>&1 ||
    { tail -n 40 "$work/qt-configure.log" >&2; die "Qt configure failed"; }
  make -j"$jobs" >"$work/qt-make.log" 2>&1 ||
    { grep -m 20 -E 'error|Error' "$work/qt-make.log" >&2; die "Qt build failed"; }
  make install >"$work/qt-install.log" 2>&1 || { tail -n 20 "$work/qt-install.log" >&2; die "Qt install failed"; }
}

say "building into $dest ($jobs jobs)"
step "fetching the sources" fetch_sources
step "copying zlib" copy_zlib
step "copying nlohmann-json" copy_nlohmann_json
write_toolchain
# Qt needs none of the others and takes longest; the others' configure steps are mostly
# one compiler at a time, so Qt fills the cores meanwhile.
step "building Qt" build_qt &
qt_pid=$!
step "building bzip2" build_bzip2
step "building xz" build_xz
step "building curl" build_curl
step "building libarchive" build_libarchive
step "building libsodium" build_libsodium
wait "$qt_pid" || die "the Qt build failed"

touch "$dest/.complete"
rm -rf "$work"
ln -sfn "$key" "$cache_root/current"
say "everything took $((SECONDS - total_started)) s; $(du -sh "$dest" | cut -f1) in $dest"
echo "$dest"
