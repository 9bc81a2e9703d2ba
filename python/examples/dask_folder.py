#!/usr/bin/python3
"""Runs images (files, globs, or the images in folders) through qova
operations, one or a chain in the order given, on a dask.distributed
cluster: a LocalCluster on this machine by default, or the scheduler at
--scheduler. As the tool does: each output keeps its input's name (and so
its format) and its metadata; -r goes through subfolders and mirrors them
under the output folder; --skip-existing leaves alone outputs newer than
their inputs, so that a stopped run resumes; two inputs that would write one
output name are refused, the second failing alone; a file that fails is
reported with the tool's line and the others are written. Each file's line
is printed as it is done, counted ([3/40]), and the run ends with a summary.
When no worker has been there for --no-worker-timeout seconds (say, the last
one died), the run stops with a line saying how many files were done (their
lines above) and exit status 1.

    dask_folder.py photos/ -o graded/ --saturation 30
    dask_folder.py -r archive/ -o graded/ --saturation 20 --hue 40 --poles 30,210.5 --skip-existing
    dask_folder.py 'card/*.JPG' -o out/ --hue 40 --scheduler tcp://10.0.0.5:8786

Workers must run a Python that imports qova: in a virtual environment, start
them with that environment's Python (venv/bin/python -m
distributed.cli.dask_worker tcp://HOST:8786), not with the system's `dask
worker`. The workers are checked before any file is handed out.
"""

import argparse
import glob
import os
import re
import sys
import time
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from dask.distributed import Client, Future, LocalCluster, wait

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


class NoWorkers(Exception):
    """No worker has been there for the time allowed: the results so far."""

    def __init__(self, waited: float, done: List[Result]) -> None:
        super().__init__(f"no worker for {waited:g} s")
        self.waited = waited
        self.done = done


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
        quality: Optional[int] = None, skip_existing: bool = False,
        on_result: Optional[Callable[[Result], None]] = None, no_worker_timeout: float = 60) -> List[Result]:
    """Every file through `op` into `out_dir`, in the order given. A file is
    a path (written under its name) or (path, path below `out_dir`).
    `on_result` is told of each file as it is settled. NoWorkers when no
    worker has been there for `no_worker_timeout` seconds."""
    named = [(f, os.path.basename(f)) if isinstance(f, str) else (f[0], f[1]) for f in files]
    tasks, settled = plan(named, out_dir, skip_existing)
    done: List[Result] = []

    def settle(r: Result) -> None:
        done.append(r)
        if on_result:
            on_result(r)

    for r in settled:
        settle(r)
    if tasks:
        check_workers(client)
        task_of = {client.submit(transform_one, task, op=op, quality=quality, pure=False): task for task in tasks}
        pending = set(task_of)
        alone_since: Optional[float] = None
        while pending:
            try:
                finished, pending = wait(pending, timeout=0.5, return_when="FIRST_COMPLETED")
            except TimeoutError:  # nothing finished within the half second
                finished = set()
            for future in finished:
                try:
                    settle(result_of(future, task_of[future]))
                except TimeoutError:  # its result died with its worker: it is computed again
                    pending.add(future)
            if client.scheduler_info().get("workers"):
                alone_since = None
            elif alone_since is None:
                alone_since = time.monotonic()
            elif pending and time.monotonic() - alone_since >= no_worker_timeout:
                for future in pending:
                    future.cancel()
                raise NoWorkers(no_worker_timeout, done)
    by_input = {r.input: r for r in done}
    return [by_input[f] for f, _ in named]


def result_of(future: Future, task: Task) -> Result:
    """A finished task's result. One whose workers died (dask tries it on
    others first) fails alone, with the reason. TimeoutError if the result
    cannot be fetched at once: its worker died after finishing it, and dask
    computes it again (waiting here would outlast every worker)."""
    src, dst = task
    try:
        got, error, warnings = future.result(timeout=1)
        return Result(got, error, warnings, dst)
    except TimeoutError:
        raise
    except Exception as e:  # KilledWorker, or any failure of the worker itself
        return Result(src, f"{src}: {type(e).__name__}: {e}", [], dst)


class Step(argparse.Action):
    """Keeps the operation options in the order given: a chain's steps."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: object,
                 option_string: Optional[str] = None) -> None:
        namespace.steps = [*namespace.steps, (self.dest, values)]


def poles_of(text: str) -> List[float]:
    """Degrees separated by commas or spaces, as the tool reads --poles."""
    items = re.split(r"\s*,\s*|\s+", text.strip())
    try:
        return [float(p) for p in items]
    except ValueError:
        raise ValueError(f"--poles needs degrees separated by commas or spaces, e.g. 30,210.5, not '{text}'") from None


def operation(args: argparse.Namespace) -> qova.Operation:
    """The operation the arguments name, or the chain of them in the order
    given (--poles sets the --hue before it); ValueError or TypeError with
    the package's one line where they are wrong."""
    steps: List[qova.Operation] = []
    poles_set = False
    for kind, value in args.steps:
        if kind == "poles":
            if not steps or not isinstance(steps[-1], qova.Hue):
                raise ValueError("--poles goes with --hue, after it")
            if poles_set:
                raise ValueError("--poles is given twice for one --hue")
            steps[-1] = qova.Hue(steps[-1].strength, poles=poles_of(value))
            poles_set = True
            continue
        poles_set = False
        if kind == "saturation":
            steps.append(qova.Saturation(value))
        elif kind == "hue":
            steps.append(qova.Hue(value))
        else:
            fields = value.split(",")
            if len(fields) not in (2, 3) or not all(f.strip().lstrip("-").isdigit() for f in fields):
                raise ValueError(f"--bandpass needs CENTRE,BANDWIDTH[,ORDER] in whole nm, e.g. 520,60, not '{value}'")
            numbers = [int(f) for f in fields] + [2]
            steps.append(qova.Bandpass(numbers[0], numbers[1], numbers[2]))
    if not steps:
        raise Refused("name an operation: --saturation, --hue or --bandpass (several make a chain, in order)")
    return steps[0] if len(steps) == 1 else qova.Chain(steps)


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog=PROGRAM, description=(__doc__ or "").split("\n\n")[0])
    p.add_argument("inputs", nargs="+", help="image files, globs or folders")
    p.add_argument("-r", "--recursive", action="store_true", help="go through subfolders, mirrored in the output")
    p.add_argument("--skip-existing", action="store_true", help="leave alone outputs newer than their inputs")
    p.add_argument("-o", "--output", required=True, help="existing folder for the results")
    p.set_defaults(steps=[])
    p.add_argument("--saturation", type=int, metavar="PERCENT", action=Step)
    p.add_argument("--hue", type=int, metavar="PERCENT", action=Step)
    p.add_argument("--poles", metavar="DEG,...", action=Step, help="the poles of the --hue before, e.g. 30,210.5")
    p.add_argument("--bandpass", metavar="CENTRE,BANDWIDTH[,ORDER]", action=Step)
    p.add_argument("--quality", type=int)
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    p.add_argument("--workers", type=int, default=None, help="LocalCluster worker processes (default: cores)")
    p.add_argument("--no-worker-timeout", type=float, default=60, metavar="SECONDS",
                   help="stop when no worker has been there for this long (default 60)")
    args = p.parse_args(argv)
    counts = {"written": 0, "skipped": 0, "failed": 0}
    try:
        if not os.path.isdir(args.output):
            raise Refused(f"{args.output}: output folder does not exist")
        op = operation(args)
        if args.quality is not None and not 1 <= args.quality <= 100:
            raise ValueError(f"quality must be between 1 and 100, not {args.quality}")
        if not args.no_worker_timeout > 0:
            raise ValueError(f"--no-worker-timeout must be above 0, not {args.no_worker_timeout:g}")
        files = inputs_of(args.inputs, args.recursive)
        if not files:
            raise Refused("no images in " + ", ".join(args.inputs))
        report = reporter(len(files), counts)
        run_on_cluster(files, args, op, report)
    except (Refused, ValueError, TypeError) as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    except NoWorkers as e:
        left = len(files) - len(e.done)
        print(f"{PROGRAM}: stopped: no worker for {e.waited:g} s; {len(e.done)} of {len(files)} files done "
              f"({counts['written']} written, {counts['skipped']} skipped, {counts['failed']} failed: their lines "
              f"above), {left} not done", file=sys.stderr)
        return 1
    print(f"{PROGRAM}: {counts['written']} written, {counts['skipped']} skipped (done before), "
          f"{counts['failed']} failed", file=sys.stderr)
    return 1 if counts["failed"] else 0


def reporter(total: int, counts: Dict[str, int]) -> Callable[[Result], None]:
    """Prints each file's line as it is done, counted: [3/40]."""
    seen = [0]

    def report(r: Result) -> None:
        seen[0] += 1
        at = f"[{seen[0]}/{total}] "
        for w in r.warnings:
            print(f"{at}{r.input}: warning: {w}", file=sys.stderr, flush=True)
        if r.error:
            counts["failed"] += 1
            print(at + r.error, file=sys.stderr, flush=True)
        elif r.skipped:
            counts["skipped"] += 1
            print(f"{at}{r.input}: skipped, {r.output} is newer", flush=True)
        else:
            counts["written"] += 1
            print(f"{at}{r.input} -> {r.output}", flush=True)

    return report


def run_on_cluster(files: List[Tuple[str, str]], args: argparse.Namespace, op: qova.Operation,
                   report: Callable[[Result], None]) -> List[Result]:
    settings = dict(quality=args.quality, skip_existing=args.skip_existing, on_result=report,
                    no_worker_timeout=args.no_worker_timeout)
    if args.scheduler:
        with Client(args.scheduler) as client:
            return run(files, args.output, op, client, **settings)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            return run(files, args.output, op, client, **settings)


if __name__ == "__main__":
    sys.exit(main())
