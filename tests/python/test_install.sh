#!/usr/bin/env bash
# The package as a user installs it: python/README.md's command on a fresh virtual
# environment, then the wheel script and its wheel in a second environment,
# used from a folder that knows nothing of the repository.
#   test_install.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work/elsewhere"
cd "$work"

smoke='
import importlib.metadata, sys, kestrava
rec = open(sys.argv[1], "rb").readline()
r = kestrava.group(rec)
assert r.result == 0 and r.tier and r.cmg_number, r
assert kestrava.group_many([rec] * 1000, threads=2) == [r] * 1000
assert kestrava.group_xml("<x").result == 99
assert kestrava.__version__ == importlib.metadata.version("kestrava"), kestrava.__version__
print(kestrava.__file__, kestrava.__version__, r.cmg_code)
'

echo "== /usr/bin/python3 -m venv --system-site-packages V && V/bin/pip install --no-build-isolation ./python"
# setup.py configures and builds the module itself (the CMake target
# kestrava_python), as on a fresh machine.
(cd "$src" && env -u KESTRAVA_BUILD_DIR /usr/bin/python3 -m venv --system-site-packages "$work/V" &&
   env -u KESTRAVA_BUILD_DIR "$work/V/bin/pip" install --no-build-isolation ./python)
(cd elsewhere && "$work/V/bin/python" -c "$smoke" "$src/samples/records.txt")
"$work/V/bin/python" -c "import kestrava.pandas" 2>/dev/null && echo "pandas support: importable"

echo "== python/build-wheel.sh"
wheel=$(KESTRAVA_BUILD_DIR="$build" bash "$src/python/build-wheel.sh" "$work/dist")
echo "$wheel"
version=$(sed -n 's/^#define KESTRAVA_VERSION "\(.*\)"/\1/p' "$src/include/kestrava.h")
case "$(basename "$wheel")" in
  kestrava-"$version"-cp311-cp311-linux_*.whl) ;;
  *) echo "unexpected wheel name $(basename "$wheel")"; exit 1 ;;
esac
/usr/bin/python3 -m venv "$work/W"
"$work/W/bin/pip" install --no-index --no-deps "$wheel"
(cd elsewhere && env -i PATH=/usr/bin:/bin "$work/W/bin/python" -c "$smoke" "$src/samples/records.txt")

ext=$(ls "$work"/W/lib/python3*/site-packages/kestrava/_kestrava*.so)
# The wheel carries the very module the package's tests ran: one build.
tested=$(ls "$build"/python/pkg/kestrava/_kestrava*.so)
cmp "$ext" "$tested" || { echo "the wheel's module is not the build's $tested"; exit 1; }
needed=$(readelf -d "$ext" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "extension needs: $needed"
# The library is inside the extension: nothing of the project is loaded.
if echo "$needed" | grep -Eq 'libKestrava|libtinyxml'; then
  echo "the wheel's extension must carry the library, not load it: $needed"
  exit 1
fi
if readelf -d "$ext" | grep -Eq 'RPATH|RUNPATH'; then
  echo "the wheel's extension has a library search path:"; readelf -d "$ext" | grep -E 'RPATH|RUNPATH'
  exit 1
fi
# The licence files, TinyXML's included: it is compiled into the module.
for f in LICENSE NOTICE LICENSE-TinyXML; do
  unzip -p "$wheel" "kestrava-$version.dist-info/$f" | cmp -s - "$src/$f" ||
    { echo "the wheel's kestrava-$version.dist-info/$f is not the repository's $f"; exit 1; }
done
if unzip -l "$wheel" | grep -q 'libKestrava'; then
  echo "the wheel bundles a shared libKestrava"; exit 1
fi
if nm -D --defined-only "$ext" | grep -Eq ' T (kestrava_|CMG_401)'; then
  echo "the extension exports the library's calls"; exit 1
fi
echo "install checks passed"
