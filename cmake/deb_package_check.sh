#!/usr/bin/env bash
# Builds the Debian packages of a package build directory (-DNOVREK_DEBIAN_PACKAGE=ON), installs them,
# round-trips texts with the installed programs, builds examples/ against the installed library with CMake and
# with pkg-config (the C example with cc, on the shared library and on the archive), imports the Python module
# and reads its version through importlib.metadata, and removes the packages again. Needs root (exit status 77,
# skipped, otherwise).
# Usage: cmake/deb_package_check.sh BUILD_DIRECTORY
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIRECTORY}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_package_check: skipped, dpkg -i needs root"
  exit 77
fi
packages=(novrek libnovrek1 libnovrek-dev python3-novrek)
for package in "${packages[@]}"; do
  if dpkg -s "$package" >/dev/null 2>&1; then
    echo "deb_package_check: $package is installed already; remove it first" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -r "${packages[@]}" >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
debs=()
for package in "${packages[@]}"; do debs+=("$(ls "$scratch"/packages/"$package"_*.deb)"); done
dpkg -i "${debs[@]}" >/dev/null
installed=1

# The programs and pages are where a user looks for them.
# unnvx and nvxcat are links to nvx, and so are their pages: man finds nvx's page for them.
for program in novrek novrekf unnovrek nvx unnvx nvxcat; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || { echo "no /usr/bin/$program" >&2; exit 1; }
  page=$(man -w "$program")
  [ "$page" = "/usr/share/man/man1/$program.1.gz" ] || [ "$page" = /usr/share/man/man1/nvx.1.gz ] ||
    { echo "no manual page $program" >&2; exit 1; }
  MANWIDTH=80 man --warnings "$program" 2>"$scratch/warnings" >/dev/null
  [ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings" >&2; exit 1; }
done

# Both compressors and the decompressor round-trip the sample and, where present, the corpus.
mkdir "$scratch/texts" "$scratch/novrek" "$scratch/novrekf"
cp "$source_dir/samples/sample.txt" "$scratch/texts/"
if [ -d "$source_dir/../shared/corpus" ]; then cp "$source_dir"/../shared/corpus/*.txt "$scratch/texts/"; fi
for compressor in novrek novrekf; do
  (cd "$scratch/$compressor" && $compressor 123 '../texts/*.txt' >/dev/null && unnovrek '*.nvx' back >/dev/null)
  for text in "$scratch"/texts/*.txt; do
    name=$(basename "$text" .txt)
    cmp "$text" "$scratch/$compressor/$name.bac"
  done
done
# nvx and its links give the same bytes, and its completion is where bash-completion loads it from.
for text in "$scratch"/texts/*.txt; do
  nvx -c "$text" | cmp - "$scratch/novrek/$(basename "$text" .txt).nvx"
  nvx -c "$text" | unnvx -c | cmp - "$text"
  nvx -c "$text" | nvxcat | cmp - "$text"
done
for name in nvx unnvx nvxcat; do
  [ -e "/usr/share/bash-completion/completions/$name" ] || { echo "no completion for $name" >&2; exit 1; }
done

# Each package carries its copyright file and changelog.
for package in "${packages[@]}"; do
  for file in copyright changelog.gz; do
    [ -f "/usr/share/doc/$package/$file" ] || { echo "no /usr/share/doc/$package/$file" >&2; exit 1; }
  done
done

# The library is found without any prefix path, by CMake and by pkg-config.
cmake -S "$source_dir/examples" -B "$scratch/example" >/dev/null
cmake --build "$scratch/example" >/dev/null
cp "$source_dir/samples/sample.txt" "$scratch/example.txt"
"$scratch/example/novrek_example" "$scratch/example.txt"
# shellcheck disable=SC2046  # the flags are separate words
c++ -std=c++17 -o "$scratch/example_pc" "$source_dir/examples/novrek_example.cpp" $(pkg-config --cflags --libs novrek)
cp "$source_dir/samples/sample.txt" "$scratch/example_pc.txt"
"$scratch/example_pc" "$scratch/example_pc.txt"
# The C example with cc: on the shared library, and with --static on the archive; both give novrek's stream.
cp "$source_dir/samples/sample.txt" "$scratch/reference.txt"
(cd "$scratch" && novrek 2 reference.txt >/dev/null)
# shellcheck disable=SC2046
cc -o "$scratch/stream_shared" "$source_dir/examples/novrek_stream.c" $(pkg-config --cflags --libs novrek)
# shellcheck disable=SC2046
cc -static -o "$scratch/stream_static" "$source_dir/examples/novrek_stream.c" \
  $(pkg-config --static --cflags --libs novrek)
for way in shared static; do
  "$scratch/stream_$way" transform 2 < "$source_dir/samples/sample.txt" | cmp - "$scratch/reference.nvx"
done
# Debian's Python finds the module, and the module the installed library (-B: no byte code left behind);
# importlib.metadata knows it at the package's upstream version, which is the module's.
/usr/bin/python3 -B -c 'import novrek, sys; sys.exit(novrek.restore(novrek.transform(b"The man.\n")) != b"The man.\n")'
python_version=$(dpkg-query -W -f='${Version}' python3-novrek)
python_version=${python_version%-*}
/usr/bin/python3 -B - "$python_version" <<'PYTHON'
import importlib.metadata, sys, novrek
found = (importlib.metadata.version("novrek"), novrek.__version__)
if found != (sys.argv[1], sys.argv[1]):
    sys.exit("python3-novrek %s: importlib.metadata.version gives %s, novrek.__version__ %s"
             % ((sys.argv[1],) + found))
PYTHON

dpkg -r "${packages[@]}" >/dev/null
installed=0
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for path in /usr/bin/novrek /usr/bin/novrekf /usr/bin/unnovrek /usr/bin/nvx /usr/bin/unnvx /usr/bin/nvxcat \
    /usr/share/man/man1/novrek.1.gz /usr/share/man/man1/nvx.1.gz /usr/share/bash-completion/completions/nvx \
    "$libdir/libnovrek.a" "$libdir/libnovrek.so" "$libdir/libnovrek.so.1" /usr/include/novrek/transform.h \
    "$libdir/cmake/novrek" "$libdir/pkgconfig/novrek.pc" /usr/lib/python3/dist-packages/novrek \
    "/usr/lib/python3/dist-packages/novrek-$python_version.dist-info" \
    /usr/share/doc/novrek /usr/share/doc/libnovrek1 /usr/share/doc/libnovrek-dev /usr/share/doc/python3-novrek; do
  [ ! -e "$path" ] || { echo "$path is left after dpkg -r" >&2; exit 1; }
done
echo "deb_package_check: installed ${packages[*]}, round-tripped $(ls "$scratch"/texts | wc -l) texts with both compressors, built the examples with CMake and pkg-config (C on the shared library and the archive), imported the Python module (version $python_version), removed"
