"""The module as cmake --install lays it out: found under the prefix, finding its library there by itself, and
known to importlib.metadata by the dist-info beside it."""

import email.parser
import os
import shutil
import subprocess
import sys
import unittest

BUILD = os.environ.get("NOVREK_BUILD_DIRECTORY", "")
CMAKE = os.environ.get("NOVREK_CMAKE", "cmake")
SCRATCH = os.environ.get("NOVREK_INSTALL_SCRATCH", "")
PYTHON_DIRECTORY = os.environ.get("NOVREK_PYTHON_INSTALL_DIR", "lib/python3/dist-packages")
VERSION = os.environ.get("NOVREK_VERSION", "")  # the project's, from CMake
SOURCE_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "novrek")


def source_files():
    """The files of the module's source tree that every install carries: its modules and the typing marker."""
    return sorted(os.path.relpath(os.path.join(directory, name), SOURCE_PACKAGE)
                  for directory, _, names in os.walk(SOURCE_PACKAGE) for name in names
                  if name.endswith(".py") or name == "py.typed")


def files_below(directory):
    """Every file below `directory`, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(parent, name), directory)
                  for parent, _, names in os.walk(directory) for name in names)


def metadata(path):
    """The fields of a METADATA file."""
    with open(path, encoding="utf-8") as file:
        return email.parser.Parser().parse(file, headersonly=True)


@unittest.skipIf(not BUILD or not SCRATCH, "run by ctest, which names the build and a scratch directory")
class InstalledModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        cls.prefix = os.path.join(SCRATCH, "prefix")
        for component in ("library", "python"):  # what the packages libnovrek1 and python3-novrek hold
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix, "--component", component],
                           check=True, stdout=subprocess.DEVNULL)

    def run_python(self, code):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("NOVREK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        environment["PYTHONPATH"] = os.path.join(self.prefix, PYTHON_DIRECTORY)
        environment["PYTHONDONTWRITEBYTECODE"] = "1"  # the install's files stay as installed
        return subprocess.run([sys.executable, "-c", code], env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True).stdout.decode()

    def test_finds_the_library_beside_its_prefix(self):
        shown = self.run_python("import importlib.metadata, novrek, novrek._library as l\n"
                                "print(novrek.__file__); print(l.lib._name)\n"
                                "print(novrek.restore(novrek.transform(b'Round trip.', 2)).decode())\n"
                                "print(novrek.__version__); print(importlib.metadata.version('novrek'))")
        module, library, text, version, distribution_version = shown.split("\n")[:5]
        prefix = os.path.realpath(self.prefix)
        self.assertTrue(os.path.realpath(module).startswith(prefix + os.sep), module)
        self.assertTrue(os.path.realpath(library).startswith(prefix + os.sep), library)
        self.assertEqual(os.path.basename(library), "libnovrek.so.1")
        self.assertEqual(text, "Round trip.")
        self.assertEqual((version, distribution_version), (VERSION, VERSION))

    def test_installs_the_sources_and_their_metadata(self):
        directory = os.path.join(self.prefix, PYTHON_DIRECTORY)
        self.assertEqual(files_below(os.path.join(directory, "novrek")), sorted(source_files() + ["_install.py"]))
        dist_info = os.path.join(directory, "novrek-%s.dist-info" % VERSION)
        self.assertEqual(files_below(dist_info), ["INSTALLER", "METADATA"])
        fields = metadata(os.path.join(dist_info, "METADATA"))
        self.assertEqual((fields["Name"], fields["Version"]), ("novrek", VERSION))


if __name__ == "__main__":
    unittest.main()
