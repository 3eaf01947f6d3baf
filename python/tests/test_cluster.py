"""novrek.dask on a LocalCluster of two worker processes, over a corpus with subdirectories, names with spaces,
files that are not English and files converted already, against what the programs make of the same tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import programs

try:
    import distributed
    import novrek.dask
except ImportError as error:
    distributed = None
    WHY = "no Dask: %s (apt-get install python3-dask python3-distributed)" % error

import novrek

SAMPLE = programs.sample()


def make_corpus(root):
    """A tree of texts: {relative path: bytes}."""
    files = {
        "plain.txt": SAMPLE,
        "with space.txt": SAMPLE[::-1],
        "name.with.dots.txt": b"Zz top. Zebra!\n" * 40,
        "no extension": SAMPLE[100:],
        "sub/binary.dat": bytes(range(256)) * 40,
        "sub/converted already.nvx": novrek.transform(SAMPLE, 1),
        "sub/dir two/deep file.txt": SAMPLE[:2000] + b"\r\nCRLF lines\r\n",
    }
    for i in range(40):  # enough files for several tasks on each worker
        files["many/text %02d.txt" % i] = SAMPLE[i * 50:] + b"Number %d.\n" % i
    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
    return files


def tree(root):
    """{relative path: bytes} of every file below root."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, root)] = file.read()
    return found


def run_in_every_directory(root, program, arguments, mask):
    """Runs the program with the mask in each directory of the tree; {relative path: the line after its name}."""
    lines = {}
    for directory, _, names in os.walk(root):
        output = programs.run(program, arguments + [mask], directory)
        for name in names:
            if name + " " in output:
                lines[os.path.relpath(os.path.join(directory, name), root)] = programs.line_of(output, name)
    return lines


@unittest.skipIf(distributed is None, WHY if distributed is None else "")
class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="novrek-cluster-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.corpus = os.path.join(self.directory, "corpus")
        self.reference = os.path.join(self.directory, "reference")
        self.originals = make_corpus(self.corpus)
        shutil.copytree(self.corpus, self.reference)

    def test_transform_in_place_as_the_program_then_skip_what_is_done(self):
        program_lines = run_in_every_directory(self.reference, programs.NOVREKF, ["13"], "*")
        summary = novrek.dask.convert([self.corpus], "transform", types="13", pipeline="fast", client=self.client,
                                      files_per_task=4)
        self.assertEqual(tree(self.corpus), tree(self.reference))
        left_alone = {os.path.relpath(r.source, self.corpus): r.message for r in summary.with_status("left alone")}
        self.assertEqual(left_alone, {name: program_lines[name] for name in
                                      ("sub/binary.dat", "sub/converted already.nvx")})
        converted = summary.with_status("converted")
        self.assertEqual(len(converted), len(self.originals) - 2)
        self.assertEqual(summary.with_status("failed"), [])
        for report in converted:
            self.assertEqual(report.bytes_in, len(self.originals[os.path.relpath(report.source, self.corpus)]))
            self.assertEqual(report.bytes_out, os.path.getsize(report.target))
        self.assertIn("%d converted, 2 left alone, 0 skipped, 0 failed" % len(converted), summary.format())

        outputs = {r.target: os.stat(r.target).st_ino for r in converted}
        again = novrek.dask.convert([self.corpus], "transform", types="13", pipeline="fast", client=self.client)
        self.assertEqual(sorted(r.source for r in again.with_status("skipped")), sorted(r.source for r in converted))
        # As the programs do, the outputs of the first run are inputs of the second: transformed already.
        self.assertEqual(len(again.with_status("left alone")), 2 + len(converted))
        self.assertEqual({target: os.stat(target).st_ino for target in outputs}, outputs)  # none written again

    def test_command_line_restore_under_an_output_directory(self):
        run_in_every_directory(self.reference, programs.NOVREK, ["123"], "*")
        run_in_every_directory(self.corpus, programs.NOVREK, ["123"], "*")
        restored_lines = run_in_every_directory(self.reference, programs.UNNOVREK, [], "*.nvx")
        output = os.path.join(self.directory, "out")
        manifest = os.path.join(self.directory, "list")
        with open(manifest, "w") as lines:
            lines.write(os.path.join(self.corpus, "missing file.nvx") + "\n")
        done = subprocess.run([sys.executable, "-m", "novrek.dask", "restore", "--local-workers", "2",
                               "--output-dir", output, self.corpus, "@" + manifest],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(done.returncode, 1, done.stderr)
        restored = tree(output)
        reference = tree(self.reference)
        self.assertEqual(sorted(restored), sorted(name[:-4] + ".txt" for name in restored_lines))
        for name, data in restored.items():
            self.assertEqual(data, reference[name], name)
        summary = done.stdout.decode()
        self.assertIn("failed:\n  %s: cannot open: No such file or directory" %
                      os.path.join(self.corpus, "missing file.nvx"), summary)
        self.assertIn("%s: is not NOVREK-file" % os.path.join(self.corpus, "sub", "binary.dat"), summary)

    def test_command_line_transform_with_types_and_pipeline_on_a_running_scheduler(self):
        run_in_every_directory(self.reference, programs.NOVREKF, ["2"], "*")
        output = os.path.join(self.directory, "out")
        done = subprocess.run([sys.executable, "-m", "novrek.dask", "transform", "--scheduler",
                               self.cluster.scheduler_address, "--types", "2", "--pipeline", "fast", "--output-dir",
                               output, self.corpus], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        reference = tree(self.reference)
        for name, data in tree(output).items():
            self.assertEqual(data, reference[name], name)
        self.assertEqual(sorted(tree(output)), sorted(name for name in reference
                                                      if name.endswith(".nvx") and name not in self.originals))

    def test_refusals_before_any_task(self):
        for settings in ({"direction": "compress"}, {"types": "4"}, {"pipeline": "quick"}):
            with self.subTest(**settings):
                arguments = dict(direction="transform", client=self.client)
                arguments.update(settings)
                self.assertRaises(ValueError, novrek.dask.convert, [self.corpus], **arguments)
        self.assertEqual(tree(self.corpus), self.originals)


@unittest.skipIf(distributed is None, WHY if distributed is None else "")
class TaskTest(unittest.TestCase):
    def test_conversions_that_share_a_file_go_into_one_task_in_order(self):
        conversions = [(0, "/c/a.txt", "/c/a.nvx"), (1, "/c/b.txt", "/c/b.nvx"), (2, "/c/a.text", "/c/a.nvx"),
                       (3, "/c/a.nvx", "/c/a.nvx"), (4, "/c/d.txt", "/c/d.nvx"), (5, "/c/b.nvx", "/c/b.nvx")]
        tasks = novrek.dask.group_into_tasks(conversions, 2)
        self.assertEqual([[index for index, _, _ in task] for task in tasks], [[0, 2, 3], [1, 5], [4]])

    def test_output_names_and_places(self):
        cases = [  # source, root, output directory, direction, target
            ("/c/x.txt", "/c", None, "transform", "/c/x.nvx"),
            ("/c/x.nvx", "/c", None, "restore", "/c/x.txt"),
            ("/c/name.with.dots.txt", "/c", None, "transform", "/c/name.with.dots.nvx"),
            ("/c/.profile", "/c", None, "transform", "/c/.profile.nvx"),
            ("/c/no extension", "/c", None, "transform", "/c/no extension.nvx"),
            ("/c/sub/deep/x.txt", "/c", "/out", "transform", "/out/sub/deep/x.nvx"),
            ("/c/x.nvx", "/c", "/out", "restore", "/out/x.txt"),
        ]
        for source, root, output_dir, direction, target in cases:
            with self.subTest(source=source, output_dir=output_dir):
                self.assertEqual(novrek.dask.target_path(source, root, direction, output_dir), target)


if __name__ == "__main__":
    unittest.main()
