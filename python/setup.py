"""The build of the wheel of novrek (pyproject.toml names the rest): the shared library libnovrek.so.1, built
with CMake from the project that this directory belongs to, goes into the package beside the module, where
the module looks first. So the wheel is one of this platform, for any Python 3 (the module reaches the
library through ctypes, not through Python's C interface), and pip uninstall removes the library with the
module. The version, the readme and the home page are the project's, from its top CMakeLists.txt and
docs/python.md.
"""

import os
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # setuptools makes no wheel without it, so nothing is lost
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
SONAME = "libnovrek.so.1"


def project_file(*parts):
    """The text of a file of the project around this directory; stops the build where it is not there."""
    path = os.path.join(PROJECT, *parts)
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except OSError as error:
        raise SystemExit("novrek: %s: %s (the module is built inside the project's source tree, from its "
                         "python/ directory)" % (path, error.strerror)) from None


def project_argument(keyword, pattern):
    """One argument of the top CMakeLists.txt's project(novrek ...) call."""
    call = re.search(r"^project\(novrek\s([^)]*)\)", project_file("CMakeLists.txt"), re.MULTILINE)
    found = call and re.search(r"\b%s\s+%s" % (keyword, pattern), call.group(1))
    if not found:
        raise SystemExit("novrek: the top CMakeLists.txt's project(novrek ...) names no %s" % keyword)
    return found.group(1)


def build_library(build_temp):
    """Builds libnovrek.so.1 alone with CMake, in build_temp; the path of the stripped library."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise SystemExit("novrek: building the module's library needs CMake and a C++17 compiler "
                         "(Debian: apt-get install cmake g++ make)")
    build = os.path.join(os.path.abspath(build_temp), "libnovrek")
    stage = os.path.join(build, "stage")
    environment = dict(os.environ)
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    for command in ([cmake, "-S", PROJECT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DNOVREK_BUILD_TESTS=OFF",
                     "-DNOVREK_BUILD_SHARED_LIBRARY=ON", "-DCMAKE_INSTALL_LIBDIR=lib"],
                    [cmake, "--build", build, "--target", "novrek_shared"],
                    [cmake, "--install", build, "--component", "library", "--prefix", stage, "--strip"]):
        subprocess.run(command, check=True, env=environment)
    return os.path.join(stage, "lib", SONAME)


class BuildWithLibrary(build_py):
    """The module's files, then the library beside them."""

    def run(self):
        super().run()
        library = build_library(self.get_finalized_command("build").build_temp)
        target = os.path.join(self.build_lib, "novrek", SONAME)
        self.announce("copying %s -> %s" % (library, target), level=2)
        shutil.copyfile(library, target)  # the file itself: the install's soname is a link to it

    def get_outputs(self, include_bytecode=True):
        return super().get_outputs(include_bytecode) + [os.path.join(self.build_lib, "novrek", SONAME)]


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel tagged py3-none-PLATFORM: it holds a native library, but no extension module."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = PlatformWheel

setup(
    version=project_argument("VERSION", r"([0-9]+(?:\.[0-9]+)*)"),
    long_description=project_file("docs", "python.md"),
    long_description_content_type="text/markdown",
    project_urls={"Homepage": project_argument("HOMEPAGE_URL", r'"([^"]*)"')},
    cmdclass=commands,
)
