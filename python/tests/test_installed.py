"""The module as cmake --install lays it out: found under the prefix, finding its library there by itself."""

import os
import shutil
import subprocess
import sys
import unittest

BUILD = os.environ.get("NOVREK_BUILD_DIRECTORY", "")
CMAKE = os.environ.get("NOVREK_CMAKE", "cmake")
SCRATCH = os.environ.get("NOVREK_INSTALL_SCRATCH", "")
PYTHON_DIRECTORY = os.environ.get("NOVREK_PYTHON_INSTALL_DIR", "lib/python3/dist-packages")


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
        shown = self.run_python("import novrek, novrek._library as l\n"
                                "print(novrek.__file__); print(l.lib._name)\n"
                                "print(novrek.restore(novrek.transform(b'Round trip.', 2)).decode())").split("\n")
        module, library, text = shown[0], shown[1], shown[2]
        prefix = os.path.realpath(self.prefix)
        self.assertTrue(os.path.realpath(module).startswith(prefix + os.sep), module)
        self.assertTrue(os.path.realpath(library).startswith(prefix + os.sep), library)
        self.assertEqual(os.path.basename(library), "libnovrek.so.1")
        self.assertEqual(text, "Round trip.")

    def test_installs_sources_only(self):
        package = os.path.join(self.prefix, PYTHON_DIRECTORY, "novrek")
        installed = sorted(os.path.relpath(os.path.join(directory, name), package)
                           for directory, _, names in os.walk(package) for name in names)
        self.assertEqual(installed, ["__init__.py", "_install.py", "_library.py", "dask/__init__.py",
                                     "dask/__main__.py", "dask/_manifest.py", "dask/_plan.py", "dask/_work.py"])


if __name__ == "__main__":
    unittest.main()
