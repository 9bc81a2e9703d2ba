"""On a LocalCluster of two worker processes: blocks of a stack, and a bag
of files with a bad one among them."""

import os
import shutil

import dask.array as da
import numpy as np
import pytest
from dask.distributed import Client, LocalCluster

import qova
from conftest import run_tool
from dask_array import graded
from dask_folder import run


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as c:
            yield c


def test_map_blocks_with_uneven_chunks_equals_one_call(client):
    images = np.random.default_rng(6).integers(0, 256, (11, 40, 30, 4), dtype=np.uint8)
    op = qova.Bandpass(520, 60, 2)
    stack = da.from_array(images, chunks=((4, 1, 6), -1, -1, -1))
    np.testing.assert_array_equal(graded(stack, op).compute(scheduler=client.get), op(images))


def test_a_bag_of_files_with_a_bad_one(client, tmp_path):
    sample = os.environ["QOVA_SAMPLE"]
    src, out, tool = tmp_path / "in", tmp_path / "out", tmp_path / "tool"
    for d in (src, out, tool):
        d.mkdir()
    names = ["a.jpg", "b.png", "c.webp", "d.tif", "e.jpg"]
    run_tool("saturation", "--strength", "0", sample, "-o", src / "a.jpg")
    for name in names[1:]:
        run_tool("hue", "--strength", "10", src / "a.jpg", "-o", src / name)
    (src / "f.png").write_bytes((src / "b.png").read_bytes()[:60])  # cut inside the header
    op = qova.Hue(-30, poles=(45,))
    files = sorted(str(p) for p in src.iterdir())
    results = run(files, str(out), op, client)
    assert [os.path.basename(r[0]) for r in results] == names + ["f.png"]
    errors = {os.path.basename(r[0]): r[1] for r in results if r[1]}
    assert list(errors) == ["f.png"] and str(src / "f.png") in errors["f.png"]
    run_tool("hue", "--strength", "-30", "--poles", "45", *[src / n for n in names], "-o", tool)
    for name in names:
        assert (out / name).read_bytes() == (tool / name).read_bytes(), name
    assert not (out / "f.png").exists()


def test_two_inputs_of_one_name_are_never_written_to_one_output(client, tmp_path):
    sample = os.environ["QOVA_SAMPLE"]
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    out = tmp_path / "out"
    out.mkdir()
    first, second = tmp_path / "a" / "x.jpg", tmp_path / "b" / "x.jpg"
    shutil.copy(sample, first)
    run_tool("saturation", "--strength", "-80", sample, "-o", second)
    results = run([str(first), str(second)], str(out), qova.Saturation(20), client)
    assert [r[0] for r in results] == [str(first), str(second)]
    assert results[0][1] is None
    assert results[1][1] == f"{second}: its output {out / 'x.jpg'} is already taken by {first}"
    run_tool("saturation", "--strength", "20", first, "-o", tmp_path / "expected.jpg")
    assert (out / "x.jpg").read_bytes() == (tmp_path / "expected.jpg").read_bytes()


BAD_ARGUMENTS = [
    (["--bandpass", "520"], "--bandpass needs CENTRE,BANDWIDTH[,ORDER] in whole nm, e.g. 520,60, not '520'"),
    (["--bandpass", "abc"], "--bandpass needs CENTRE,BANDWIDTH[,ORDER]"),
    (["--bandpass", "520,1"], "bandwidth must be between 2 and 100000, not 1"),
    (["--hue", "400"], "strength must be between -100 and 100, not 400"),
    (["--hue", "30", "--poles", "30,"], "--poles needs degrees separated by commas or spaces, e.g. 30,210.5, not '30,'"),
    (["--poles", "30", "--hue", "30"], "--poles goes with --hue, after it"),
    (["--hue", "30", "--poles", "30", "--poles", "40"], "--poles is given twice for one --hue"),
    ([], "name an operation: --saturation, --hue or --bandpass (several make a chain, in order)"),
    (["--hue", "30", "--poles", "30,400"], "poles: 400.0 is not between 0 and 360 degrees"),
    (["--saturation", "30", "--poles", "30"], "--poles goes with --hue"),
    (["--saturation", "30", "--quality", "500"], "quality must be between 1 and 100, not 500"),
]


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS, ids=[" ".join(a) for a, _ in BAD_ARGUMENTS])
def test_bad_arguments_are_one_line_before_any_cluster(tmp_path, capsys, args, message):
    from dask_folder import main
    assert main([str(tmp_path), "-o", str(tmp_path), *args]) == 2
    err = capsys.readouterr().err
    assert err.startswith("dask_folder.py: ") and message in err and err.count("\n") == 1, err


def test_a_chain_in_the_order_given_is_the_tools_chain(tmp_path):
    """--saturation, then --hue with its poles (commas or spaces): the tool's
    chain, file for file; each line counted as it comes."""
    import subprocess
    import sys

    import dask_folder
    src, out, tool = tmp_path / "in", tmp_path / "out", tmp_path / "tool"
    for d in (src, out, tool):
        d.mkdir()
    for name in ("a.jpg", "b.jpg"):
        shutil.copy(os.environ["QOVA_SAMPLE"], src / name)
    report = subprocess.run([sys.executable, dask_folder.__file__, str(src), "-o", str(out), "--saturation", "20",
                             "--hue", "30", "--poles", "30 210.5", "--workers", "1"], capture_output=True, text=True)
    assert report.returncode == 0, report.stderr
    run_tool("saturation", "--strength", "20", "+", "hue", "--strength", "30", "--poles", "30,210.5",
             src / "a.jpg", src / "b.jpg", "-o", tool)
    for name in ("a.jpg", "b.jpg"):
        assert (out / name).read_bytes() == (tool / name).read_bytes(), name
    assert sorted(line.split(" ")[0] for line in report.stdout.splitlines()) == ["[1/2]", "[2/2]"]


def test_the_last_worker_dying_ends_the_run_with_what_was_done(tmp_path):
    """A worker of its own (no nanny to bring it back), killed once the first
    file's line is out: each file done was said as it was done, and the run
    ends, when no worker has come for the time allowed, with one line and
    status 1 instead of waiting for ever."""
    import queue
    import signal
    import subprocess
    import sys
    import threading

    import dask_folder
    src, out = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    out.mkdir()
    for k in range(200):  # seconds of work: the worker dies long before the end
        shutil.copy(os.environ["QOVA_SAMPLE"], src / f"{k:03}.jpg")
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None) as cluster:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
                                   "--nthreads", "1", "--no-dashboard", "--no-nanny"], cwd=tmp_path,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Standard error goes to a file: a pipe nobody reads while the first
        # line is awaited would stop the run once its buffer filled.
        said = tmp_path / "stderr.txt"
        try:
            with open(said, "w", encoding="utf-8") as err_file:
                run = subprocess.Popen([sys.executable, dask_folder.__file__, str(src), "-o", str(out),
                                        "--saturation", "20", "--scheduler", cluster.scheduler_address,
                                        "--no-worker-timeout", "2"],
                                       stdout=subprocess.PIPE, stderr=err_file, text=True)
                lines: "queue.Queue[str]" = queue.Queue()
                threading.Thread(target=lambda: lines.put(run.stdout.readline()), daemon=True).start()
                try:  # generous bounds, so that a run that waits for ever fails rather than hangs
                    first = lines.get(timeout=120)
                    worker.send_signal(signal.SIGKILL)
                    rest, _ = run.communicate(timeout=120)
                except (queue.Empty, subprocess.TimeoutExpired):
                    run.kill()
                    pytest.fail("the run went on waiting: " + said.read_text(encoding="utf-8")[-2000:])
        finally:
            worker.kill()
            worker.wait()
        err = said.read_text(encoding="utf-8")
    assert first.startswith("[1/200] ") and " -> " in first, (first, err)
    assert run.returncode == 1, err
    done = [line for line in (first + rest).splitlines() if " -> " in line]
    last = err.splitlines()[-1]
    assert last.startswith("dask_folder.py: stopped: no worker for 2 s; ") and "not done" in last, err
    assert f"{len(done)} written" in last
    written = {p.name for p in out.iterdir()}
    said = {os.path.basename(line.split(" -> ")[1]) for line in done}
    # Every file said is there. The one worker may have put one more in place
    # and died before its result reached the run, which then cannot say it;
    # outputs are put in place only when complete, so that one is whole.
    assert said <= written and len(written - said) <= 1, (written, said)
    from PIL import Image  # a decoder of its own, which refuses a truncated file
    for name in written:
        with Image.open(out / name) as image:
            image.load()


def test_workers_that_cannot_import_qova_are_said_at_once(tmp_path, capsys):
    """A worker started by a Python without the package (as `dask worker` from
    outside the virtual environment is): one line, nothing handed out."""
    import subprocess
    import sys

    from dask_folder import main
    sample, out = tmp_path / "in.jpg", tmp_path / "out"
    shutil.copy(os.environ["QOVA_SAMPLE"], sample)
    out.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None) as cluster:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
                                   "--nthreads", "1", "--no-dashboard"], env=env, cwd=tmp_path,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            status = main([str(sample), "-o", str(out), "--saturation", "30",
                           "--scheduler", cluster.scheduler_address])
        finally:
            worker.terminate()
            worker.wait()
    err = capsys.readouterr().err
    assert status == 2
    assert err.startswith("dask_folder.py: 1 of 1 workers cannot import qova, e.g. tcp://") and err.count("\n") == 1
    assert "No module named 'qova'" in err and "venv/bin/python -m distributed.cli.dask_worker" in err
    assert not list(out.iterdir())


def test_a_tree_is_mirrored_resumed_and_reported_per_file(tmp_path):
    """Run as a script, as users run it (its classes cannot cross to the
    workers): -r mirrors the tree, hidden entries and non-images left out; a
    second run with --skip-existing writes nothing again; each file gets a
    line."""
    import subprocess
    import sys

    import dask_folder
    sample = os.environ["QOVA_SAMPLE"]
    src, out, tool = tmp_path / "in", tmp_path / "out", tmp_path / "tool"
    for d in (src / "2024" / "june", src / "2025", src / ".cache", out, tool):
        d.mkdir(parents=True)
    names = ["top.jpg", "2024/june/x.jpg", "2025/x.jpg"]  # one name in two folders: two outputs
    for name in names:
        shutil.copy(sample, src / name)
    shutil.copy(sample, src / ".cache" / "hidden.jpg")
    (src / "notes.txt").write_text("not an image")

    def script(*extra):
        return subprocess.run([sys.executable, dask_folder.__file__, "-r", str(src), "-o", str(out), "--saturation",
                               "25", "--workers", "2", *extra], capture_output=True, text=True)

    report = script()
    assert report.returncode == 0, report.stderr
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == sorted(names)
    run_tool("saturation", "--strength", "25", "-r", src, "-o", tool)
    for name in names:
        assert (out / name).read_bytes() == (tool / name).read_bytes(), name
        assert f"{src / name} -> {out / name}" in report.stdout
    assert "dask_folder.py: 3 written, 0 skipped (done before), 0 failed" in report.stderr.splitlines()
    # Stopped halfway: one output missing. The resumed run makes it alone.
    (out / "2025" / "x.jpg").unlink()
    kept = {name: (out / name).stat().st_mtime_ns for name in names if name != "2025/x.jpg"}
    report = script("--skip-existing")
    assert report.returncode == 0, report.stderr
    assert "dask_folder.py: 1 written, 2 skipped (done before), 0 failed" in report.stderr.splitlines()
    assert {name: (out / name).stat().st_mtime_ns for name in kept} == kept
    assert (out / "2025" / "x.jpg").read_bytes() == (tool / "2025" / "x.jpg").read_bytes()
    assert f"{src / 'top.jpg'}: skipped, {out / 'top.jpg'} is newer" in report.stdout
