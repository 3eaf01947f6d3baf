"""The module as pip installs it from the source tree: `pip install --no-build-isolation --no-index ./python`
in a fresh venv builds the library into the package with the Python's own setuptools, fetching nothing; the
module runs from another directory with neither PYTHONPATH nor NOVREK_LIBRARY, on the library it carries,
under the project's version; and pip uninstall leaves nothing of it in the venv.
"""

import json
import os
import shutil
import subprocess
import unittest

import test_installed

SOURCE = os.environ.get("NOVREK_SOURCE_DIRECTORY", "")
SCRATCH = os.environ.get("NOVREK_PIP_SCRATCH", "")
VERSION = os.environ.get("NOVREK_VERSION", "")  # the project's, from CMake
CMAKE = os.environ.get("NOVREK_CMAKE", "cmake")
CMAKE_METADATA = os.environ.get("NOVREK_CMAKE_METADATA", "")  # the METADATA that cmake --install writes
PYTHONS = [python for python in os.environ.get("NOVREK_PIP_PYTHONS", "").split(os.pathsep) if python]

# What the venv needs for pip's build without isolation; Debian's python3-pip brings python3-wheel.
# setuptools is imported before pip is looked up: once pip is, setuptools' own distutils steps aside for the
# standard one, and importing setuptools then fails.
TOOLS_PROBE = """
import importlib.util
missing = []
try:
    import setuptools
    if int(setuptools.__version__.split(".")[0]) < 61:
        missing.append("setuptools 61 or later (it has %s)" % setuptools.__version__)
except ImportError:
    missing.append("setuptools")
missing += [name for name in ("wheel", "pip") if importlib.util.find_spec(name) is None]
print("missing:" + ", ".join(missing))
"""

RUN = """
import importlib.metadata, json, sysconfig, novrek, novrek._library
print(json.dumps({"module": novrek.__file__, "library": novrek._library.lib._name,
                  "restored": novrek.restore(novrek.transform(b"The man from the city.\\n", 2)).decode(),
                  "version": novrek.__version__, "distribution": importlib.metadata.version("novrek"),
                  "platform": sysconfig.get_platform()}))
"""


def environment():
    """This environment without the variables that would lead Python, the loader or pip elsewhere (pip reads
    no configuration of this machine's either); cmake found where ctest's is."""
    kept = {key: value for key, value in os.environ.items()
            if key not in ("NOVREK_LIBRARY", "PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "VIRTUAL_ENV")
            and not key.startswith("PIP_")}
    kept.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1",
                PATH=os.pathsep.join([os.path.dirname(os.path.abspath(CMAKE)), kept.get("PATH", "")]))
    return kept


def run(command, directory=None, **extra):
    """Runs a command with environment() and `extra` in `directory`: (exit status, standard output and error)."""
    try:
        done = subprocess.run(command, cwd=directory, env=dict(environment(), **extra), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
    except OSError as error:
        return 127, str(error)
    return done.returncode, done.stdout.decode(errors="replace")


def make_venv(python, venv):
    """A venv of `python` that sees the Python's own packages (Debian's setuptools and wheel); None, or why
    it cannot build the module."""
    status, output = run([python, "-m", "venv", "--system-site-packages", venv])
    if status != 0:
        return "no venv (apt-get install python3-venv): " + (output.strip().splitlines() or ["?"])[-1]
    status, output = run([os.path.join(venv, "bin", "python"), "-c", TOOLS_PROBE])
    last = (output.strip().splitlines() or [""])[-1]  # after any warning of setuptools
    if status != 0 or last != "missing:":
        return "no %s (apt-get install python3-pip python3-setuptools)" % last.replace("missing:", "", 1)
    return None


def ignore_builds(directory, names):
    """What the copy of the source tree leaves out: build directories, byte code and an earlier pip build."""
    in_python = os.path.abspath(directory) == os.path.join(os.path.abspath(SOURCE), "python")
    return [name for name in names
            if name in (".git", "__pycache__") or os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))
            or (in_python and (name == "build" or name.endswith(".egg-info")))]


@unittest.skipIf(not SOURCE or not SCRATCH or not PYTHONS, "run by ctest, which names the sources and a scratch")
class PipInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        reasons = []
        for index, python in enumerate(PYTHONS):
            venv = os.path.join(SCRATCH, "venv%d" % index)
            reason = make_venv(python, venv)
            if reason is None:
                cls.venv, cls.python = venv, os.path.join(venv, "bin", "python")
                break
            reasons.append("%s: %s" % (python, reason))
        else:
            raise unittest.SkipTest("no Python to pip install the module with: " + "; ".join(reasons))
        # A copy of the tree, as pip's in-tree build writes python/build and python/novrek.egg-info there.
        cls.tree = os.path.join(SCRATCH, "source")
        shutil.copytree(SOURCE, cls.tree, symlinks=True, ignore=ignore_builds)
        cls.elsewhere = os.path.join(SCRATCH, "elsewhere")  # where the installed module is run from
        os.makedirs(cls.elsewhere)

    def pip(self, *arguments):
        status, output = run([self.python, "-m", "pip"] + list(arguments), self.tree)
        self.assertEqual(status, 0, output)
        return output

    def test_installs_runs_and_uninstalls(self):
        self.pip("install", "--no-build-isolation", "--no-index", "--no-cache-dir", "./python")
        shown = self.run_module()
        package = os.path.dirname(shown["module"])
        site_packages = os.path.dirname(package)
        dist_info = os.path.join(site_packages, "novrek-%s.dist-info" % VERSION)
        with self.subTest("runs on its own library"):
            self.assertTrue(os.path.realpath(package).startswith(os.path.realpath(self.venv) + os.sep), package)
            self.assertEqual(shown["library"], os.path.join(package, "libnovrek.so.1"))
            self.assertEqual(shown["restored"], "The man from the city.\n")
            self.assertEqual((shown["version"], shown["distribution"]), (VERSION, VERSION))
        with self.subTest("NOVREK_LIBRARY still comes first"):
            status, output = run([self.python, "-c", "import novrek"], self.elsewhere,
                                 NOVREK_LIBRARY="/nonexistent.so")
            self.assertNotEqual(status, 0, output)
            self.assertIn("cannot load NOVREK_LIBRARY=/nonexistent.so", output)
        with self.subTest("installs the sources and the library, in a wheel of this platform"):
            installed = [name for name in test_installed.files_below(package)
                         if "__pycache__" not in name.split(os.sep)]
            self.assertEqual(installed, sorted(test_installed.source_files() + ["libnovrek.so.1"]))
            wheel = test_installed.metadata(os.path.join(dist_info, "WHEEL"))
            platform = shown["platform"].replace("-", "_").replace(".", "_")
            self.assertEqual((wheel["Root-Is-Purelib"], wheel["Tag"]), ("false", "py3-none-" + platform))
        with self.subTest("has the metadata that cmake --install writes"):
            built = test_installed.metadata(os.path.join(dist_info, "METADATA"))
            written = test_installed.metadata(CMAKE_METADATA)
            keys = [key for key in written.keys() if key != "Metadata-Version"]
            self.assertEqual({key: built.get_all(key) for key in keys},
                             {key: written.get_all(key) for key in keys})
        self.pip("uninstall", "--yes", "novrek")
        left = [os.path.join(parent, name) for parent, directories, names in os.walk(self.venv)
                for name in directories + names if "novrek" in name.lower()]
        self.assertEqual(left, [])

    def run_module(self):
        """What the installed module shows of itself, run from a directory of its own."""
        status, output = run([self.python, "-c", RUN], self.elsewhere)
        self.assertEqual(status, 0, output)
        return json.loads(output.strip().splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
