"""The documented calls, written as a typed caller writes them: checked by
mypy --strict in the test run, and run here."""

import os
from pathlib import Path
from typing import List

import numpy as np
import numpy.typing as npt

import qova


def test_documented_calls_type_check_and_run(tmp_path: Path) -> None:
    img: npt.NDArray[np.uint8] = np.zeros((4, 5, 3), np.uint8)
    img[1, 2] = (200, 40, 10)
    ops: List[qova.Operation] = [qova.Saturation(30), qova.Hue(30, poles=[30, 210.5]), qova.Hue(-20, poles=(45,)),
                                 qova.Bandpass(520, 60), qova.Bandpass(600, 40, 1, linear=False),
                                 qova.Saturation(20) | qova.Hue(30), qova.Chain([qova.Bandpass(560, 120), qova.Hue(10)])]
    for op in ops:
        out = op(img, threads=0)
        assert out.shape == img.shape
    assert qova.hue(img, 40, poles=[30, 210.5], threads=0).dtype == np.uint8
    assert qova.hsi(img).shape == (4, 5, 3)
    sample = os.environ["QOVA_SAMPLE"]
    warnings: List[str] = qova.transform_file(sample, tmp_path / "out.png", qova.Saturation(10))
    assert warnings == []
    data: bytes = qova.transform_bytes(Path(sample).read_bytes(), qova.Hue(10), format="webp", quality=80)
    chained: bytes = qova.transform_bytes(Path(sample).read_bytes(), qova.Saturation(20) | qova.Hue(30), format="png")
    assert chained[:4] == b"\x89PNG"
    assert data[:4] == b"RIFF"


def test_images_type_check_and_run(tmp_path: Path) -> None:
    img: qova.Image = qova.read(os.environ["QOVA_SAMPLE"])
    upright: qova.Image = qova.read(Path(os.environ["QOVA_SAMPLE"]).read_bytes(), orient=False)
    pixels: npt.NDArray[np.uint8] = np.asarray(img)
    done = qova.Saturation(20)(img)
    written: List[str] = qova.write(tmp_path / "out.jpg", done, like=img, quality=85)
    assert written == [] and upright.shape == pixels.shape
    assert img.format == "JPEG" and img.bit_depth == 8 and img.orientation == 1 and img.exif is None
    assert img._repr_png_()[:4] == b"\x89PNG"


def test_plots_type_check_and_run() -> None:
    img: qova.Image = qova.read(os.environ["QOVA_SAMPLE"])
    picture: bytes = qova.plot(qova.Saturation(20) | qova.Hue(30), [img], format="svg")
    counts = qova.statistics(qova.Hue(30), img)
    assert counts["hue_before"].sum() + counts["grey"] == counts["pixels"]  # a dict, as typed
    steps = qova.statistics(qova.Saturation(20) | qova.Hue(30), img)
    assert steps[1]["hue_before"].sum() + steps[1]["grey"] == steps[1]["pixels"]  # a list, as typed
    assert picture[:5] == b"<?xml"
