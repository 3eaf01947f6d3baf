"""mypy --strict over the module (novrek.dask included) and over the examples of docs/python.md and of the
module's docstrings, each set of examples written out as a script of its own. Exits with mypy's status.

    python3 check_types.py CACHE_DIRECTORY
"""

import ast
import doctest
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_ROOT = os.path.dirname(HERE)
DOCUMENT = os.path.join(MODULE_ROOT, "..", "docs", "python.md")


def example_scripts():
    """{name: source} of every set of examples: the document's, and each docstring's of the module."""
    parser = doctest.DocTestParser()
    with open(DOCUMENT, encoding="utf-8") as document:
        scripts = {"docs_python_md": [example.source for example in parser.get_examples(document.read())]}
    with open(os.path.join(MODULE_ROOT, "novrek", "__init__.py"), encoding="utf-8") as module:
        tree = ast.parse(module.read())  # read, not imported: no library is needed
    for node in [tree] + list(ast.walk(tree)):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef)):
            examples = parser.get_examples(ast.get_docstring(node) or "")
            if examples:
                name = "docstring_" + getattr(node, "name", "module")
                scripts[name] = ["import novrek\n"] + [example.source for example in examples]
    return {name: "".join(sources) for name, sources in scripts.items()}


def main():
    cache = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "novrek-mypy-cache")
    with tempfile.TemporaryDirectory(prefix="novrek-examples-") as directory:
        paths = []
        for name, source in example_scripts().items():
            path = os.path.join(directory, name + ".py")
            with open(path, "w", encoding="utf-8") as script:
                script.write(source)
            paths.append(path)
        command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", cache, "novrek"] + paths
        print(" ".join(command), flush=True)
        return subprocess.run(command, cwd=MODULE_ROOT, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
