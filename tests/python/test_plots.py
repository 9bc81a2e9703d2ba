"""Plots in Python: the tool's own picture (its bytes, from `qova plot`),
and the numbers behind it checked on colours whose hue, saturation and
weight a person can work out."""

import io
import os
import subprocess

import numpy as np
import pytest
from PIL import Image as PILImage

import qova
from conftest import TOOL, tool_args

SAMPLE = os.environ.get("QOVA_SAMPLE", os.path.join(os.path.dirname(__file__), "..", "..", "data", "sample.jpg"))

# Red, green and blue (hue 0, 120, 240; saturation 1), mid grey (none), and
# (200, 100, 100): hue 0, intensity 400/3, saturation 1 - 100/(400/3) = 0.25.
COLOURS = np.array([[[255, 0, 0], [0, 255, 0], [0, 0, 255], [128, 128, 128], [200, 100, 100]]], np.uint8)


@pytest.mark.parametrize("op", [qova.Hue(30), qova.Saturation(-40) | qova.Bandpass(520, 60)], ids=repr)
def test_the_picture_is_the_tools(tmp_path, op):
    out = tmp_path / "tool.png"
    subprocess.run([TOOL, "plot", *map(str, tool_args(op)), SAMPLE, "-o", out], check=True, capture_output=True)
    expected = out.read_bytes()
    assert qova.plot(op, SAMPLE) == expected
    assert qova.plot(op, [qova.read(SAMPLE)]) == expected  # named by its file, as the tool names it
    steps = len(op.steps) if isinstance(op, qova.Chain) else 1
    assert PILImage.open(io.BytesIO(qova.plot(op))).size == (1280, 760 * steps)


def test_formats_show_themselves():
    png, svg, pdf = (qova.plot(qova.Saturation(20), format=f) for f in ("png", "svg", "PDF"))
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png._repr_png_() == png and png._repr_svg_() is None
    assert b"<svg" in svg[:200] and svg._repr_svg_().startswith("<?xml") and svg._repr_png_() is None
    assert pdf[:5] == b"%PDF-" and pdf.format == "pdf"


def test_hues_counted_by_degree():
    s = qova.statistics(qova.Hue(50), COLOURS)
    assert s["pixels"] == 5 and s["grey"] == 1
    before = {int(d): int(n) for d, n in zip(np.nonzero(s["hue_before"])[0], s["hue_before"][s["hue_before"] > 0])}
    assert before == {0: 2, 120: 1, 240: 1}
    np.testing.assert_array_equal(s["hue_after"], s["hue_before"])  # each already at its pole


def test_saturation_counted_by_tenth_of_a_percent_and_clamped():
    s = qova.statistics(qova.Saturation(30), COLOURS)
    assert dict(zip(*np.nonzero(s["saturation_before"]), s["saturation_before"][s["saturation_before"] > 0])) == \
        {0: 1, 25: 1, 99: 3}
    assert s["saturation_after"][32] == 1  # 0.25 raised by 30% of itself: 0.325
    assert s["clamped"] == 3  # the full colours, pushed past the top


def test_band_filter_weights_and_wavelengths():
    s = qova.statistics(qova.Bandpass(520, 60), COLOURS)
    weight = dict(zip(s["wavelength"].tolist(), s["weight"].tolist()))
    assert s["wavelength"][0] == 380 and len(s["wavelength"]) == len(s["wavelength_pixels"])
    assert weight[520] == weight[491] == weight[549] == 1.0  # within half the bandwidth
    assert weight[470] == weight[570] == 0.5  # within the bandwidth
    assert weight[650] < 0.1
    assert s["density"].shape == (180, 160)
    assert s["density"].sum() + s["black"] + s["off_map"] == 5 == s["wavelength_pixels"].sum() + s["black"]


def test_sources_count_alike_and_a_chain_gives_each_step():
    op = qova.Saturation(20) | qova.Hue(30)
    from_path, from_image = qova.statistics(op, SAMPLE), qova.statistics(op, qova.read(SAMPLE))
    assert len(from_path) == 2
    for a, b in zip(from_path, from_image):
        assert a.keys() == b.keys() and all(np.array_equal(a[k], b[k]) for k in a)
    both = qova.statistics(qova.Hue(30), [SAMPLE, COLOURS])
    assert both["pixels"] == from_path[1]["pixels"] + 5


def test_an_image_is_counted_by_its_profile_as_its_file_is(tmp_path):
    """The band filter sees a qova.Image with a profile by its true colours,
    as the tool sees its file: the same counts and the same picture; its
    pixels alone (taken as sRGB) count otherwise."""
    path = tmp_path / "wide.png"
    with open("/usr/share/color/icc/ghostscript/rommrgb.icc", "rb") as f:
        PILImage.open(SAMPLE).resize((160, 120)).save(path, icc_profile=f.read())
    img = qova.read(path)
    op = qova.Bandpass(520, 60)
    from_file, from_image, from_pixels = (qova.statistics(op, x) for x in (path, img, img.pixels))
    assert all(np.array_equal(from_file[k], from_image[k]) for k in from_file)
    assert not np.array_equal(from_file["wavelength_pixels"], from_pixels["wavelength_pixels"])
    out = tmp_path / "tool.png"
    subprocess.run([TOOL, "plot", *map(str, tool_args(op)), path, "-o", out], check=True, capture_output=True)
    assert qova.plot(op, img) == out.read_bytes()


@pytest.mark.parametrize("call, error, words", [
    (lambda: qova.plot(qova.Hue(10), format="gif"), ValueError, "svg"),
    (lambda: qova.statistics(qova.Hue(10), []), ValueError, "at least one image"),
    (lambda: qova.statistics(qova.Hue(10), "missing.jpg"), qova.QovaError, "missing.jpg"),
    (lambda: qova.plot("hue"), TypeError, "qova.Saturation"),
    (lambda: qova.plot(qova.Hue(10), np.zeros((2, 2, 3), np.float64)), TypeError, "uint8 or uint16"),
])
def test_bad_calls_say_what_is_wrong(call, error, words):
    with pytest.raises(error, match=words):
        call()
