"""The command line of novrek.dask: python3 -m novrek.dask {transform,restore} [options] PATH..."""

import argparse
import sys
from typing import List, Optional

import novrek
from novrek import dask as novrek_dask


def parse_arguments(arguments: List[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m novrek.dask",
        description="Converts files, directories (every file below them) and @LISTs (one path a line) on a "
                    "Dask cluster through libnovrek: NAME -> NAME.nvx when transforming, NAME.nvx -> NAME when "
                    "restoring, beside each input or mirrored under --output-dir with every other file copied "
                    "through. Each run writes a manifest; a rerun skips the inputs whose outputs it records as "
                    "written from them as they are. Exit status 1 when any file failed.")
    parser.add_argument("direction", choices=novrek_dask.DIRECTIONS)
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, such as tcp://host:8786")
    cluster.add_argument("--local-workers", metavar="N", type=int,
                         help="a local cluster of N worker processes (default: one per core)")
    parser.add_argument("--types", default=None,
                        help="transform: the types to choose from, as the programs' first argument (default 123)")
    parser.add_argument("--pipeline", choices=sorted(novrek._library.PIPELINES), default=None,
                        help="transform: novrek's bytes (layered, the default) or novrekf's (fast)")
    parser.add_argument("--output-dir", metavar="DIR", help="write the outputs under DIR, mirroring the trees")
    parser.add_argument("--manifest", metavar="FILE",
                        help="this run's manifest (default: %s at the top of --output-dir, or in the current "
                             "directory)" % novrek_dask.MANIFEST_NAME)
    parser.add_argument("--verify", action="store_true",
                        help="restore: check each restored file against the transform's manifest")
    parser.add_argument("--verify-with", metavar="FILE",
                        help="restore --verify: the transform's manifest (default: the nearest %s in or above "
                             "each PATH)" % novrek_dask.MANIFEST_NAME)
    parser.add_argument("--summary-json", metavar="FILE", help="also write the summary as JSON (- for standard "
                                                                "output, in place of the text)")
    parser.add_argument("--quiet", "-q", action="store_true", help="print only the failures, on standard error")
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--progress", dest="progress", action="store_true", default=None,
                       help="show a progress line on standard error (default: where it is a terminal)")
    shown.add_argument("--no-progress", dest="progress", action="store_false")
    parser.add_argument("paths", nargs="+", metavar="PATH")
    options = parser.parse_args(arguments)
    if options.direction == "restore" and (options.types is not None or options.pipeline is not None):
        parser.error("--types and --pipeline are for transform only")
    if options.direction == "transform" and (options.verify or options.verify_with):
        parser.error("--verify and --verify-with are for restore only")
    if options.verify_with and not options.verify:
        parser.error("--verify-with needs --verify")
    if options.local_workers is not None and options.local_workers < 1:
        parser.error("--local-workers needs a number of at least 1")
    return options


def main(arguments: Optional[List[str]] = None) -> int:
    options = parse_arguments(sys.argv[1:] if arguments is None else arguments)
    progress = options.progress
    if progress is None:
        progress = not options.quiet and sys.stderr.isatty()
    settings = dict(direction=options.direction, types=options.types or "123",
                    pipeline=options.pipeline or "layered", output_dir=options.output_dir,
                    manifest=options.manifest, verify=options.verify, verify_with=options.verify_with,
                    progress=sys.stderr if progress else None)
    try:
        if options.scheduler:
            with novrek_dask.connect(options.scheduler) as client:
                summary = novrek_dask.convert(options.paths, client=client, **settings)
        else:
            summary = novrek_dask.convert(options.paths, local_workers=options.local_workers, **settings)
        if options.summary_json:
            novrek_dask.write_summary_json(summary, options.summary_json)
    except (OSError, ValueError, novrek_dask.ManifestError, novrek_dask.WorkerError) as error:
        print("novrek.dask: %s" % error, file=sys.stderr)
        return 1
    if options.quiet:
        sys.stderr.write(summary.format(only_failures=True))
    elif options.summary_json != "-":
        sys.stdout.write(summary.format())
    return 0 if summary.ok else 1


if __name__ == "__main__":
    sys.exit(main())
