"""The GIL released during the work, calls at once, and calls after fork."""

import faulthandler
import os
import signal
import threading
import time

import numpy as np
import pytest

import qova


def test_the_gil_is_free_while_a_file_is_read(tmp_path):
    """The call blocks reading a FIFO that only another Python thread fills:
    it ends only if the GIL is free meanwhile (held, the watchdog ends the
    process instead of letting it hang)."""
    sample = os.environ["QOVA_SAMPLE"]
    fifo = tmp_path / "in.jpg"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            with open(sample, "rb") as s:
                f.write(s.read())

    feeder = threading.Thread(target=feed)
    faulthandler.dump_traceback_later(120, exit=True)
    try:
        feeder.start()
        assert qova.transform_file(fifo, tmp_path / "out.png", qova.Hue(30)) == []
    finally:
        faulthandler.cancel_dump_traceback_later()
    feeder.join()
    assert (tmp_path / "out.png").stat().st_size > 0


def long_call_arrays():
    """An input that costs no memory (one image seen 40 times) and an output
    of 40 images: a call of about a second."""
    one = np.random.default_rng(3).integers(0, 256, (1000, 1000, 3), dtype=np.uint8)
    img = np.broadcast_to(one, (40, *one.shape))
    out = np.zeros(img.shape, np.uint8)
    return img, out


def test_another_thread_sees_the_pixel_work_half_done():
    """Another thread looks at the output while the call writes it: it finds
    the first image written and the last not yet, which it can only do if
    the call has let go of the GIL."""
    img, out = long_call_arrays()
    seen = []
    done = threading.Event()

    def watch():
        while not done.is_set():
            if out[0].any() and not out[-1].any():
                seen.append(True)
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    qova.hue(img, 30, out=out)
    done.set()
    watcher.join()
    assert seen, "no other thread ran while the pixels were worked on"


def test_ctrl_c_stops_a_long_call_between_bands():
    """SIGINT while the pixels are worked on: KeyboardInterrupt at the next
    band, with the output not all written, rather than at the end."""
    img, out = long_call_arrays()

    def interrupt():
        while not out[0].any():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    killer = threading.Thread(target=interrupt)
    killer.start()
    with pytest.raises(KeyboardInterrupt):
        qova.saturation(img, 30, out=out)
    killer.join()
    assert out[0].any() and not out[-1].any()


def test_four_threads_at_once_give_the_sequential_results():
    rng = np.random.default_rng(4)
    images = [rng.integers(0, 65536, (200, 150, 3), dtype=np.uint16) for _ in range(8)]
    ops = [qova.Saturation(40), qova.Hue(-30, poles=(90,)), qova.Bandpass(550, 80, 2), qova.Hue(60)]
    expected = [[op(img) for img in images] for op in ops]
    results = [[None] * len(images) for _ in ops]

    def work(k):
        for n, img in enumerate(images):
            results[k][n] = ops[k](img, threads=2)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(ops))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(len(ops)):
        for n in range(len(images)):
            np.testing.assert_array_equal(results[k][n], expected[k][n])


def test_a_call_in_a_forked_child_completes():
    img = np.random.default_rng(5).integers(0, 256, (64, 64, 3), dtype=np.uint8)
    expected = qova.bandpass(img, 500, 50, threads=2)  # threads used, and gone, before the fork
    pid = os.fork()
    if pid == 0:
        ok = np.array_equal(qova.bandpass(img, 500, 50, threads=2), expected)
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
