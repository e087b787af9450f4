"""Builds the kestrava package: the Python files of kestrava/ and the
extension module _kestrava, with the Kestrava library linked in, so the
installed package needs nothing else of the project.

The module is the CMake target kestrava_python (python/CMakeLists.txt), the
same one the package's tests run: this script compiles nothing itself, it
packs that target's file.  KESTRAVA_BUILD_DIR names a CMake build of the
repository where the target is already built (scripts/build.sh builds it
with the tests); otherwise the repository this folder belongs to (its
parent) is configured and the target built here, into build/cmake, for the
Python that runs this script.

    /usr/bin/python3 -m venv --system-site-packages V
    V/bin/pip install --no-build-isolation ./python
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig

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


def extension_module():
    """The file of the CMake target kestrava_python, for this Python."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    given = os.environ.get("KESTRAVA_BUILD_DIR")
    build = os.path.abspath(given) if given else os.path.join(HERE, "build", "cmake")
    if not given:
        cmake = shutil.which("cmake")
        if not cmake:
            fail("cmake is needed to build the extension module (Debian: run scripts/install-deps.sh)")
        configure = [cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DKESTRAVA_BUILD_TESTS=OFF", "-DKESTRAVA_WERROR=OFF",
                     "-DKESTRAVA_PYTHON_MODULE=ON", f"-DKESTRAVA_PYTHON={sys.executable}"]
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
        run([cmake, "--build", build, "--target", "kestrava_python", "-j", str(os.cpu_count() or 1)])
    module = os.path.join(build, "python", "pkg", "kestrava", "_kestrava" + suffix)
    if not os.path.isfile(module):
        built = sorted(glob.glob(os.path.join(build, "python", "pkg", "kestrava", "_kestrava*")))
        fail(f"{module} is missing: " + (f"that build made {', '.join(built)}, for another Python"
                                         if built else "build the target kestrava_python there first")
             + ", or leave KESTRAVA_BUILD_DIR unset")
    return module


class BuildExt(build_ext):
    """Copies the CMake-built module where the package's build expects it."""

    def build_extension(self, ext):
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(extension_module(), target)


setup(
    name="kestrava",
    version=version(),
    description="Case-mix groups (CMG) of inpatient rehabilitation stays from IRF-PAI assessments",
    # The package's manual is its long description.
    long_description=open(os.path.join(HERE, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["kestrava"],
    package_data={"kestrava": ["py.typed", "*.pyi"]},
    python_requires=">=3.10",
    # Built by CMake (BuildExt): the source is named for the package's
    # metadata only.
    ext_modules=[Extension("kestrava._kestrava", sources=["src/_kestrava.cpp"])],
    cmdclass={"build_ext": BuildExt},
    extras_require={"pandas": ["pandas"]},
    zip_safe=False,
    # The wheel carries the repository's licence files in its .dist-info:
    # TinyXML is compiled into the module.
    license="Apache-2.0",
    license_files=["../LICENSE", "../NOTICE", "../LICENSE-TinyXML"],
    classifiers=["License :: OSI Approved :: Apache Software License"],
)
