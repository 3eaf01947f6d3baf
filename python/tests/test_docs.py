"""The examples of docs/python.md and of the module's docstrings, run as doctests against the library of this
build, each in a directory of its own that holds book.txt (the project's sample text)."""

import doctest
import os
import shutil
import tempfile
import unittest

import novrek
import programs

DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "python.md")
# The document's part from this heading on is novrek.dask's, which needs Dask's distributed.
DASK_HEADING = "## A corpus on a Dask cluster"
OPTIONS = doctest.ELLIPSIS

try:
    import distributed  # noqa: F401 (only whether it imports)
except ImportError as error:
    WHY_NO_DASK = "no Dask: %s (apt-get install python3-dask python3-distributed)" % error
else:
    WHY_NO_DASK = ""


def document_parts():
    """(name, text, line of its start) of the document before novrek.dask's part, and of that part."""
    with open(DOCUMENT, encoding="utf-8") as document:
        text = document.read()
    at = text.index(DASK_HEADING)
    return [("docs/python.md", text[:at], 0), ("docs/python.md, novrek.dask", text[at:], text[:at].count("\n"))]


def set_up(test):
    test.globs["_directory"] = tempfile.mkdtemp(prefix="novrek-docs-")
    test.globs["_before"] = os.getcwd()
    shutil.copy(programs.SAMPLE_TEXT, os.path.join(test.globs["_directory"], "book.txt"))
    os.chdir(test.globs["_directory"])


def tear_down(test):
    os.chdir(test.globs["_before"])
    shutil.rmtree(test.globs["_directory"])


class DaskExamples(unittest.TestCase):
    @unittest.skipIf(WHY_NO_DASK, WHY_NO_DASK)
    def test_examples(self):
        """Stands for novrek.dask's examples where they cannot run."""


def load_tests(loader, tests, pattern):
    suite = unittest.TestSuite()
    parser = doctest.DocTestParser()
    for name, text, line in document_parts():
        if name.endswith("novrek.dask") and WHY_NO_DASK:
            suite.addTest(DaskExamples("test_examples"))
            continue
        test = parser.get_doctest(text, {}, name, DOCUMENT, line)
        suite.addTest(doctest.DocFileCase(test, optionflags=OPTIONS, setUp=set_up, tearDown=tear_down))
    suite.addTests(doctest.DocTestSuite(novrek, extraglobs={"novrek": novrek}, optionflags=OPTIONS,
                                        setUp=set_up, tearDown=tear_down))
    return suite


if __name__ == "__main__":
    unittest.main()
