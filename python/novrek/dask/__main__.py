"""The command line of novrek.dask: python3 -m novrek.dask {transform,restore} [options] PATH..."""

import argparse
import sys

import distributed

import novrek
from novrek import dask as novrek_dask


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(
        prog="python3 -m novrek.dask",
        description="Converts files, directories (every file below them) and @MANIFESTs (one path a line) on a "
                    "Dask cluster through libnovrek: each output beside its input under the programs' name "
                    "(x.txt -> x.nvx, x.nvx -> x.txt) or mirrored under --output-dir; an input whose output is "
                    "as new as it is skipped. Exit status 1 when any file failed.")
    parser.add_argument("direction", choices=sorted(novrek_dask.DIRECTIONS))
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, such as tcp://host:8786")
    cluster.add_argument("--local-workers", metavar="N", type=int,
                         help="a local cluster of N worker processes (default: one per core)")
    parser.add_argument("--types", default=None,
                        help="transform: the types to choose from, as the programs' first argument (default 123)")
    parser.add_argument("--pipeline", choices=sorted(novrek._library.PIPELINES), default=None,
                        help="transform: novrek's bytes (layered, the default) or novrekf's (fast)")
    parser.add_argument("--output-dir", metavar="DIR", help="write the outputs under DIR, mirroring the tree")
    parser.add_argument("paths", nargs="+", metavar="PATH")
    options = parser.parse_args(arguments)
    if options.direction == "restore" and (options.types is not None or options.pipeline is not None):
        parser.error("--types and --pipeline are for transform only")
    if options.local_workers is not None and options.local_workers < 1:
        parser.error("--local-workers needs a number of at least 1")
    return options


def main(arguments=None):
    options = parse_arguments(sys.argv[1:] if arguments is None else arguments)
    settings = dict(direction=options.direction, types=options.types or "123",
                    pipeline=options.pipeline or "layered", output_dir=options.output_dir)
    try:
        if options.scheduler:
            with distributed.Client(options.scheduler) as client:
                summary = novrek_dask.convert(options.paths, client=client, **settings)
        else:
            summary = novrek_dask.convert(options.paths, local_workers=options.local_workers, **settings)
    except (OSError, ValueError) as error:
        print("novrek.dask: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.write(summary.format())
    return 0 if summary.ok else 1


if __name__ == "__main__":
    sys.exit(main())
