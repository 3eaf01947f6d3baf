"""The programs the module is compared with, run in scratch directories (their paths come from ctest)."""

import os
import shutil
import subprocess
import tempfile

NOVREK = os.environ.get("NOVREK_PROGRAM", "novrek")
NOVREKF = os.environ.get("NOVREKF_PROGRAM", "novrekf")
UNNOVREK = os.environ.get("UNNOVREK_PROGRAM", "unnovrek")
SAMPLE_TEXT = os.environ.get("NOVREK_SAMPLE_TEXT", "")


def sample():
    """The project's sample text."""
    with open(SAMPLE_TEXT, "rb") as text:
        return text.read()


def run(program, arguments, directory):
    """Runs a program in `directory` on one thread; its standard output as text. Fails on a usage exit."""
    environment = dict(os.environ, NOVREK_THREADS="1")
    done = subprocess.run([program] + arguments, cwd=directory, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode not in (0, 1):
        raise AssertionError("%s %s exited with %d: %r" % (program, arguments, done.returncode, done.stderr))
    return done.stdout.decode("latin-1")


def filtered(program, arguments, data):
    """What `program arguments...` writes to standard output for `data` on its standard input (with "-" among
    the arguments, the programs' console goes to standard error). Fails on an exit other than 0."""
    environment = dict(os.environ, NOVREK_THREADS="1")
    done = subprocess.run([program] + arguments, input=data, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise AssertionError("%s %s exited with %d: %r" % (program, arguments, done.returncode, done.stderr))
    return done.stdout


def line_of(output, name):
    """What a program printed after a file's name and its space."""
    for line in output.splitlines():
        if line.startswith(name + " "):
            return line[len(name) + 1:]
    raise AssertionError("no line for %s in %r" % (name, output))


def convert(program, arguments, name, data):
    """Runs `program arguments... name` on a file `name` holding `data`: (the line after the name, {output name:
    bytes} of every file the run left beside it)."""
    directory = tempfile.mkdtemp(prefix="novrek-python-")
    try:
        with open(os.path.join(directory, name), "wb") as file:
            file.write(data)
        line = line_of(run(program, arguments + [name], directory), name)
        outputs = {}
        for entry in os.listdir(directory):
            if entry != name:
                with open(os.path.join(directory, entry), "rb") as file:
                    outputs[entry] = file.read()
        return line, outputs
    finally:
        shutil.rmtree(directory)


def transformed(data, types="123", program=NOVREK):
    """The file the compressor writes for a file of `data`, or None when it writes none."""
    return convert(program, [types], "t.txt", data)[1].get("t.nvx")


def restored(data):
    """The file unnovrek writes for a file of `data`, or None when it writes none."""
    return convert(UNNOVREK, [], "t.nvx", data)[1].get("t.txt")
