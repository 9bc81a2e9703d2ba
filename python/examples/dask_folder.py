#!/usr/bin/python3
"""Runs images (files, globs, or the images in folders) through one qova
operation on a dask.distributed cluster: a LocalCluster on this machine by
default, or the scheduler at --scheduler. As the tool does: each output
keeps its input's name (and so its format) and its metadata; -r goes
through subfolders and mirrors them under the output folder; --skip-existing
leaves alone outputs newer than their inputs, so that a stopped run resumes;
two inputs that would write one output name are refused, the second failing
alone; a file that fails is reported with the tool's line and the others are
written. Each file gets a line, and the run a summary.

    dask_folder.py photos/ -o graded/ --saturation 30
    dask_folder.py -r archive/ -o graded/ --hue 40 --poles 30,210.5 --skip-existing
    dask_folder.py 'card/*.JPG' -o out/ --hue 40 --scheduler tcp://10.0.0.5:8786

Workers must run a Python that imports qova: in a virtual environment, start
them with that environment's Python (venv/bin/python -m
distributed.cli.dask_worker tcp://HOST:8786), not with the system's `dask
worker`. The workers are checked before any file is handed out.
"""

import argparse
import glob
import os
import sys
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

import dask.bag as db
from dask.distributed import Client, LocalCluster

import qova

PROGRAM = "dask_folder.py"
# What the tool reads, by extension.
IMAGE_EXTENSIONS = {"." + name.strip() for name in qova._qova.formats.split(",")}


class Result(NamedTuple):
    """What became of one input."""
    input: str
    error: Optional[str]  # the tool's line, None when written or skipped
    warnings: List[str]
    output: str = ""
    skipped: bool = False  # done before: its output is newer


# (input, output): what a worker is given. Only builtins cross to the
# workers: run as a script, this module is __main__, which they cannot
# import, and classes of it do not unpickle there.
Task = Tuple[str, str]


class Refused(Exception):
    """A command line or cluster that cannot do the work: one line, exit 2."""


def images_under(folder: str, recursive: bool) -> List[str]:
    """The images in a folder (and its subfolders with `recursive`), sorted;
    hidden entries are left out and links to folders are not followed."""
    found: List[str] = []
    for top, folders, names in os.walk(folder):
        folders[:] = sorted(d for d in folders if not d.startswith(".")) if recursive else []
        found += [os.path.join(top, n) for n in sorted(names)
                  if not n.startswith(".") and os.path.splitext(n)[1].lower() in IMAGE_EXTENSIONS]
    return sorted(found)


def inputs_of(patterns: List[str], recursive: bool = False) -> List[Tuple[str, str]]:
    """Each input once, in order, with its path below the output folder:
    its name, or its path inside the folder named."""
    found: Dict[str, str] = {}
    for pattern in patterns:
        if os.path.isdir(pattern):
            for f in images_under(pattern, recursive):
                found.setdefault(f, os.path.relpath(f, pattern))
        else:
            for f in sorted(glob.glob(pattern)) or [pattern]:
                found.setdefault(f, os.path.basename(f))
    return list(found.items())


def done_before(task: Task) -> bool:
    """The output exists and is newer than its input: a run before made it."""
    src, dst = task
    try:
        return os.stat(dst).st_mtime_ns > os.stat(src).st_mtime_ns
    except OSError:
        return False


def transform_one(task: Task, op: qova.Operation, quality: Optional[int]) -> Tuple[str, Optional[str], List[str]]:
    """Runs on a worker: the output's folder made if needed, then the file.
    (input, error or None, warnings)."""
    src, dst = task
    try:
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
        return src, None, qova.transform_file(src, dst, op, quality=quality)
    except (qova.QovaError, OSError) as e:
        return src, str(e), []


def plan(files: Sequence[Tuple[str, str]], out_dir: str,
         skip_existing: bool = False) -> Tuple[List[Task], List[Result]]:
    """Each input with its output, and the inputs settled before any work:
    refused because an earlier input already writes their output name, or
    skipped as done before."""
    tasks: List[Task] = []
    settled: List[Result] = []
    taken: Dict[str, str] = {}
    for f, below in files:
        dst = os.path.join(out_dir, below)
        first = taken.setdefault(os.path.normcase(os.path.abspath(dst)), f)
        if first != f:
            settled.append(Result(f, f"{f}: its output {dst} is already taken by {first}", [], dst))
        elif skip_existing and done_before((f, dst)):
            settled.append(Result(f, None, [], dst, skipped=True))
        else:
            tasks.append((f, dst))
    return tasks, settled


def check_workers(client: Client, wait: float = 60) -> None:
    """Refuses a cluster with no worker, or with a worker that cannot import
    qova. The check is made of builtins, which every worker can unpickle."""
    try:
        client.wait_for_workers(1, timeout=wait)
    except TimeoutError:
        raise Refused(f"no worker joined the scheduler within {wait:g} s") from None
    imported = client.run(exec, "import qova", on_error="return")
    problems = {w: e for w, e in imported.items() if isinstance(e, BaseException)}
    if problems:
        worker, problem = next(iter(problems.items()))
        python = client.run(eval, "__import__('sys').executable", workers=[worker], on_error="return").get(worker)
        raise Refused(f"{len(problems)} of {len(imported)} workers cannot import qova, e.g. {worker} "
                      f"(Python {python}): {problem}; start them with a Python that has it: "
                      "venv/bin/python -m distributed.cli.dask_worker ADDRESS")


def run(files: Sequence[Union[str, Tuple[str, str]]], out_dir: str, op: qova.Operation, client: Client,
        quality: Optional[int] = None, skip_existing: bool = False) -> List[Result]:
    """Every file through `op` into `out_dir`, in the order given. A file is
    a path (written under its name) or (path, path below `out_dir`)."""
    named = [(f, os.path.basename(f)) if isinstance(f, str) else (f[0], f[1]) for f in files]
    tasks, settled = plan(named, out_dir, skip_existing)
    done: List[Result] = []
    if tasks:
        check_workers(client)
        bag = db.from_sequence(tasks, npartitions=max(1, min(len(tasks), 4 * len(client.nthreads()))))
        outputs = dict(tasks)
        for src, error, warnings in bag.map(transform_one, op=op, quality=quality).compute(scheduler=client.get):
            done.append(Result(src, error, warnings, outputs[src]))
    by_input = {r.input: r for r in done + settled}
    return [by_input[f] for f, _ in named]


def operation(args: argparse.Namespace) -> qova.Operation:
    """The operation the arguments name; ValueError or TypeError with the
    package's one line where they are wrong."""
    if args.poles is not None and args.hue is None:
        raise ValueError("--poles goes with --hue")
    if args.saturation is not None:
        return qova.Saturation(args.saturation)
    if args.hue is not None:
        poles = None
        if args.poles is not None:
            try:
                poles = [float(p) for p in args.poles.split(",")]
            except ValueError:
                raise ValueError(f"--poles needs degrees separated by commas, e.g. 30,210.5, not '{args.poles}'") from None
        return qova.Hue(args.hue, poles=poles)
    fields = args.bandpass.split(",")
    if len(fields) not in (2, 3) or not all(f.strip().lstrip("-").isdigit() for f in fields):
        raise ValueError(f"--bandpass needs CENTRE,BANDWIDTH[,ORDER] in whole nm, e.g. 520,60, not '{args.bandpass}'")
    values = [int(f) for f in fields] + [2]
    return qova.Bandpass(values[0], values[1], values[2])


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog=PROGRAM, description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("inputs", nargs="+", help="image files, globs or folders")
    p.add_argument("-r", "--recursive", action="store_true", help="go through subfolders, mirrored in the output")
    p.add_argument("--skip-existing", action="store_true", help="leave alone outputs newer than their inputs")
    p.add_argument("-o", "--output", required=True, help="existing folder for the results")
    which = p.add_mutually_exclusive_group(required=True)
    which.add_argument("--saturation", type=int, metavar="PERCENT")
    which.add_argument("--hue", type=int, metavar="PERCENT")
    which.add_argument("--bandpass", metavar="CENTRE,BANDWIDTH[,ORDER]")
    p.add_argument("--poles", metavar="DEG,...", help="hue poles, e.g. 30,210.5")
    p.add_argument("--quality", type=int)
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    p.add_argument("--workers", type=int, default=None, help="LocalCluster worker processes (default: cores)")
    args = p.parse_args(argv)
    try:
        if not os.path.isdir(args.output):
            raise Refused(f"{args.output}: output folder does not exist")
        op = operation(args)
        if args.quality is not None and not 1 <= args.quality <= 100:
            raise ValueError(f"quality must be between 1 and 100, not {args.quality}")
        files = inputs_of(args.inputs, args.recursive)
        if not files:
            raise Refused("no images in " + ", ".join(args.inputs))
        results = run_on_cluster(files, args, op)
    except (Refused, ValueError, TypeError) as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    failed = skipped = 0
    for r in results:
        for w in r.warnings:
            print(f"{r.input}: warning: {w}", file=sys.stderr)
        if r.error:
            failed += 1
            print(r.error, file=sys.stderr)
        elif r.skipped:
            skipped += 1
            print(f"{r.input}: skipped, {r.output} is newer")
        else:
            print(f"{r.input} -> {r.output}")
    written = len(results) - failed - skipped
    print(f"{PROGRAM}: {written} written, {skipped} skipped (done before), {failed} failed", file=sys.stderr)
    return 1 if failed else 0


def run_on_cluster(files: List[Tuple[str, str]], args: argparse.Namespace, op: qova.Operation) -> List[Result]:
    if args.scheduler:
        with Client(args.scheduler) as client:
            return run(files, args.output, op, client, args.quality, args.skip_existing)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            return run(files, args.output, op, client, args.quality, args.skip_existing)


if __name__ == "__main__":
    sys.exit(main())
