#!/usr/bin/python3
"""Runs a folder of images (or files and globs) through one qova operation on
a dask.distributed cluster: a LocalCluster on this machine by default, or the
scheduler at --scheduler. Each output keeps its input's name (and so its
format) and its metadata; a file that fails is reported with the tool's
line, and the others are written. Two inputs that would write one output
name are refused, the second failing alone, as the tool does.

    dask_folder.py photos/ -o graded/ --saturation 30
    dask_folder.py 'card/*.JPG' -o out/ --hue 40 --poles 30,210.5 --scheduler tcp://10.0.0.5:8786

Workers must run a Python that imports qova: in a virtual environment, start
them with that environment's Python (venv/bin/python -m
distributed.cli.dask_worker tcp://HOST:8786), not with the system's `dask
worker`. The workers are checked before any file is handed out.
"""

import argparse
import glob
import os
import sys
from typing import Dict, List, Optional, Sequence, Tuple

import dask.bag as db
from dask.distributed import Client, LocalCluster

import qova

# (input, error or None, warnings) for each file.
Result = Tuple[str, Optional[str], List[str]]
PROGRAM = "dask_folder.py"


class Refused(Exception):
    """A command line or cluster that cannot do the work: one line, exit 2."""


def inputs_of(patterns: List[str]) -> List[str]:
    """Files named, globbed or inside the folders named, in order, once each."""
    found: List[str] = []
    for pattern in patterns:
        if os.path.isdir(pattern):
            names = sorted(os.path.join(pattern, n) for n in os.listdir(pattern))
            found += [n for n in names if os.path.isfile(n)]
        else:
            found += sorted(glob.glob(pattern)) or [pattern]
    return list(dict.fromkeys(found))


def transform_one(task: Tuple[str, str], op: qova.Operation, quality: Optional[int]) -> Result:
    """Runs on a worker."""
    src, dst = task
    try:
        return src, None, qova.transform_file(src, dst, op, quality=quality)
    except (qova.QovaError, OSError) as e:
        return src, str(e), []


def plan(files: Sequence[str], out_dir: str) -> Tuple[List[Tuple[str, str]], List[Result]]:
    """Each input with its output, and the inputs refused because an earlier
    input already writes their output name."""
    tasks: List[Tuple[str, str]] = []
    refused: List[Result] = []
    taken: Dict[str, str] = {}
    for f in files:
        dst = os.path.join(out_dir, os.path.basename(f))
        first = taken.setdefault(os.path.normcase(os.path.abspath(dst)), f)
        if first != f:
            refused.append((f, f"{f}: its output {dst} is already taken by {first}", []))
        else:
            tasks.append((f, dst))
    return tasks, refused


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


def run(files: List[str], out_dir: str, op: qova.Operation, client: Client,
        quality: Optional[int] = None) -> List[Result]:
    """Every file through `op` into `out_dir`, in the order given."""
    tasks, refused = plan(files, out_dir)
    done: List[Result] = []
    if tasks:
        check_workers(client)
        bag = db.from_sequence(tasks, npartitions=max(1, min(len(tasks), 4 * len(client.nthreads()))))
        done = bag.map(transform_one, op=op, quality=quality).compute(scheduler=client.get)
    by_input = {r[0]: r for r in done + refused}
    return [by_input[f] for f in files]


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
        results = run_on_cluster(inputs_of(args.inputs), args, op)
    except (Refused, ValueError, TypeError) as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    failed = 0
    for src, error, warnings in results:
        for w in warnings:
            print(f"{src}: warning: {w}", file=sys.stderr)
        if error:
            failed += 1
            print(error, file=sys.stderr)
    print(f"{len(results) - failed} of {len(results)} written to {args.output}", file=sys.stderr)
    return 1 if failed else 0


def run_on_cluster(files: List[str], args: argparse.Namespace, op: qova.Operation) -> List[Result]:
    if args.scheduler:
        with Client(args.scheduler) as client:
            return run(files, args.output, op, client, args.quality)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            return run(files, args.output, op, client, args.quality)


if __name__ == "__main__":
    sys.exit(main())
