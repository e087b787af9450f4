"""Builds the kestrava package: the extension _kestrava (plain Python C API,
C++) with the Kestrava library linked in, so the installed package needs
nothing else of the project.

The library is the static archive libKestrava.a (target Kestrava_static)
of a CMake build of the repository this folder belongs to (its parent).
KESTRAVA_BUILD_DIR names a build that is already done; otherwise the library
is configured and built here, into build/kestrava-lib.

    /usr/bin/python3 -m venv --system-site-packages V
    V/bin/pip install --no-build-isolation ./python
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADER = os.path.join(ROOT, "include", "kestrava.h")


def fail(message):
    sys.exit(f"kestrava setup: {message}")


if not (os.path.isfile(HEADER) and os.path.isfile(os.path.join(ROOT, "CMakeLists.txt"))):
    fail(f"{HERE} must stay inside the Kestrava repository: {ROOT} has no include/kestrava.h "
         "and CMakeLists.txt (to build from elsewhere, copy the whole repository)")


def version():
    text = open(HEADER, encoding="utf-8").read()
    m = re.search(r'^#define KESTRAVA_VERSION "([^"]+)"', text, re.M)
    if not m:
        fail(f"{HEADER} defines no KESTRAVA_VERSION")
    return m.group(1)


def run(cmd):
    print("kestrava setup:", " ".join(cmd), flush=True)
    r = subprocess.run(cmd)
    if r.returncode != 0:
        fail(f"{cmd[0]} failed (exit status {r.returncode})")


def library():
    """The static library libKestrava.a (PIC, TinyXML inside) to link in."""
    given = os.environ.get("KESTRAVA_BUILD_DIR")
    build = os.path.abspath(given) if given else os.path.join(HERE, "build", "kestrava-lib")
    if not given:
        cmake = shutil.which("cmake")
        if not cmake:
            fail("cmake is needed to build the library (Debian: run scripts/install-deps.sh)")
        configure = [cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DKESTRAVA_BUILD_TESTS=OFF", "-DKESTRAVA_WERROR=OFF"]
        # TinyXML's patched source, compiled into the library: reuse the tree
        # the repository's own build already fetched, so that installing
        # needs no network; else the configure step fetches it.
        if not os.environ.get("KESTRAVA_TINYXML_SOURCE_DIR"):
            for tree in sorted(glob.glob(os.path.join(ROOT, "build", "tinyxml", "tinyxml-*", "tinyxml.cpp"))):
                configure.append(f"-DKESTRAVA_TINYXML_SOURCE_DIR={os.path.dirname(tree)}")
                break
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        run(configure)
        run([cmake, "--build", build, "--target", "Kestrava_static", "-j", str(os.cpu_count() or 1)])
    static = os.path.join(build, "api", "libKestrava.a")
    if not os.path.isfile(static):
        fail(f"{static} is missing: build the target Kestrava_static there first, "
             "or leave KESTRAVA_BUILD_DIR unset")
    return static


class BuildExt(build_ext):
    def build_extensions(self):
        path = library()
        # Always relinked: the library may have changed, or come from another
        # build, with an older time stamp than the last extension built here.
        self.force = True
        for ext in self.extensions:
            ext.extra_objects.append(path)
            # Keep the archive's symbols out of the module's exports.
            ext.extra_link_args += ["-Wl,--exclude-libs,ALL"]
        super().build_extensions()


setup(
    name="kestrava",
    version=version(),
    description="Case-mix groups (CMG) of inpatient rehabilitation stays from IRF-PAI assessments",
    packages=["kestrava"],
    package_data={"kestrava": ["py.typed", "*.pyi"]},
    python_requires=">=3.10",
    ext_modules=[
        Extension(
            "kestrava._kestrava",
            sources=["src/_kestrava.cpp"],
            include_dirs=[os.path.join(ROOT, "include")],
            language="c++",
            extra_compile_args=["-std=c++17", "-O2", "-Wall", "-Wextra", "-fvisibility=hidden", "-fvisibility-inlines-hidden"],
            extra_link_args=["-pthread"],
        )
    ],
    cmdclass={"build_ext": BuildExt},
    extras_require={"pandas": ["pandas"]},
    zip_safe=False,
)
