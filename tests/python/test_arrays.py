"""Arrays: the tool's pixels for every operator and layout, views, in place,
batches, threads, and every error with its message."""

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import qova
from conftest import run_tool, tool_args
from pngfile import read_png, write_png

OPERATIONS = [qova.Saturation(45), qova.Saturation(-70), qova.Hue(40), qova.Hue(-60, poles=(30, 210.5)),
              qova.Bandpass(520, 60, 2), qova.Bandpass(600, 40, -1, linear=False)]


def picture(rng, channels, dtype, h=23, w=29):
    top = np.iinfo(dtype).max
    img = rng.integers(0, top + 1, (h, w, channels), dtype=dtype)
    img[::5, ::3, :min(channels, 3)] = img[::5, ::3, :1]  # greys among the colours
    img[1, :4, :min(channels, 3)] = [[0], [top], [top // 2], [1]]
    return img if channels > 1 else img[:, :, 0]


@pytest.mark.parametrize("op", OPERATIONS, ids=lambda op: repr(op))
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_pixels_equal_the_tools(tmp_path, rng, op, dtype, channels):
    img = picture(rng, channels, dtype)
    write_png(tmp_path / "in.png", img)
    run_tool(*tool_args(op), tmp_path / "in.png", "-o", tmp_path / "out.png")
    expected = read_png(tmp_path / "out.png")
    got = op(img)
    assert got.dtype == img.dtype and got.shape == img.shape
    np.testing.assert_array_equal(got.reshape(expected.shape), expected)


@pytest.mark.parametrize("op", OPERATIONS[::2], ids=lambda op: repr(op))
def test_views_give_what_contiguous_copies_give(rng, op):
    base = picture(rng, 4, np.uint16, 40, 50)
    views = {
        "crop": base[3:31, 5:44, :3],
        "bgr": base[..., 2::-1],
        "flipped": base[::-1, ::-2, :3],
        "fortran": np.asfortranarray(base[..., :3]),
        "transposed": base.transpose(1, 0, 2),
        "channel-strided": base[:, :, ::2],
    }
    for name, view in views.items():
        np.testing.assert_array_equal(op(view), op(np.ascontiguousarray(view)), err_msg=name)


def test_in_place_batch_and_threads_agree(rng):
    batch = rng.integers(0, 256, (5, 31, 17, 3), dtype=np.uint8)
    op = qova.Hue(35, poles=(60.5, 300))
    whole = op(batch)
    for n in range(len(batch)):
        np.testing.assert_array_equal(whole[n], op(batch[n]))
    np.testing.assert_array_equal(op(batch, threads=3), whole)
    np.testing.assert_array_equal(op(batch, threads=0), whole)
    in_place = batch.copy()
    assert op(in_place, out=in_place) is in_place
    np.testing.assert_array_equal(in_place, whole)
    out = np.zeros_like(batch)
    assert qova.saturation(batch, 20, out=out) is out
    big = rng.integers(0, 65536, (300, 200, 3), dtype=np.uint16)
    np.testing.assert_array_equal(qova.bandpass(big, 470, 40, threads=1), qova.bandpass(big, 470, 40, threads=3))


@settings(max_examples=60, deadline=None)
@given(hnp.arrays(st.sampled_from([np.uint8, np.uint16]),
                  st.one_of(hnp.array_shapes(min_dims=2, max_dims=2, max_side=9),
                            st.tuples(st.integers(1, 9), st.integers(1, 9), st.integers(1, 4)),
                            st.tuples(st.integers(1, 3), st.integers(1, 5), st.integers(1, 5), st.integers(1, 4)))))
def test_strength_zero_returns_every_array_bit_for_bit(img):
    np.testing.assert_array_equal(qova.saturation(img, 0), img)
    np.testing.assert_array_equal(qova.hue(img, 0), img)
    np.testing.assert_array_equal(qova.hue(img, 0, poles=[12.5]), img)


def test_empty_arrays_come_back_empty():
    for shape in [(0, 5, 3), (4, 0), (0, 2, 2, 3)]:
        assert qova.saturation(np.zeros(shape, np.uint8), 10).shape == shape


ERRORS = [
    (TypeError, "takes uint8 or uint16 arrays, not float32; convert it: (img * 255).round()",
     lambda img: qova.saturation(img.astype(np.float32), 10)),
    (TypeError, "not int64; convert it: img.astype(np.uint8)", lambda img: qova.hue(img.astype(np.int64), 10)),
    (TypeError, "takes a numpy array or a qova.Image, not list", lambda img: qova.saturation(img.tolist(), 10)),
    (ValueError, "it looks channels-first: np.moveaxis(img, 0, -1)",
     lambda img: qova.saturation(np.ascontiguousarray(img.transpose(2, 0, 1)), 10)),
    (ValueError, "it looks channels-first: np.moveaxis(img, 1, -1)",
     lambda img: qova.saturation(img.transpose(2, 0, 1)[None], 10)),
    (ValueError, "takes (H, W), (H, W, C) or (N, H, W, C) arrays, not shape (8,)",
     lambda img: qova.saturation(img[0, :, 0], 10)),
    (ValueError, "strength must be between -100 and 100, not 101", lambda img: qova.saturation(img, 101)),
    (TypeError, "strength needs a whole number between -100 and 100, not 2.5", lambda img: qova.hue(img, 2.5)),
    (TypeError, "strength needs a whole number between -100 and 100, not 30.0", lambda img: qova.Saturation(30.0)),
    (TypeError, "threads needs a whole number between 0 and 1024, not None",
     lambda img: qova.saturation(img, 5, threads=None)),
    (TypeError, "linear needs True or False, not 'no'", lambda img: qova.Bandpass(520, 60, linear="no")),
    (TypeError, "linear needs True or False, not 'no'", lambda img: qova.bandpass(img, 520, 60, linear="no")),
    (ValueError, "poles: nan is not a number of degrees between 0 and 360",
     lambda img: qova.hue(img, 5, poles=[float("nan")])),
    (ValueError, "poles: inf is not a number of degrees between 0 and 360",
     lambda img: qova.Hue(5, poles=[30, float("inf")])),
    (ValueError, "poles: -inf is not a number of degrees", lambda img: qova.hue(img, 5, poles=[-np.inf])),
    (TypeError, "takes native-order uint16, not big-endian", lambda img: qova.hue(img.astype(">u2"), 10)),
    (TypeError, "takes native-order uint16, not big-endian", lambda img: qova.hsi(img.astype(">u2"))),
    (ValueError, "or img[..., None] if it is a batch of grey images",
     lambda img: qova.saturation(np.zeros((3, 64, 64), np.uint8), 10)),
    # Four 4 x 5 grey images, or a 4 x 4 image of 5 channels: not channels-first.
    (ValueError, "not shape (4, 4, 5); img[..., None] if it is a batch of grey images",
     lambda img: qova.saturation(np.zeros((4, 4, 5), np.uint8), 10)),
    (TypeError, "centre needs a whole number of nanometres (the spectral locus spans 380..698), not 470.5",
     lambda img: qova.bandpass(img, 470.5, 40)),
    (TypeError, "centre needs a whole number of nanometres (the spectral locus spans 380..698), not '520'",
     lambda img: qova.Bandpass("520", 40)),
    (ValueError, "poles: 400 is not between 0 and 360 degrees", lambda img: qova.hue(img, 5, poles=[400])),
    (ValueError, "poles: 30.25 is not a number of degrees with at most one decimal",
     lambda img: qova.hue(img, 5, poles=[30.25])),
    (ValueError, "poles needs at least one pole", lambda img: qova.hue(img, 5, poles=[])),
    (ValueError, "bandwidth must be between 2 and 100000, not 1", lambda img: qova.bandpass(img, 500, 1)),
    (ValueError, "threads must be between 0 and 1024, not -1", lambda img: qova.saturation(img, 5, threads=-1)),
    (ValueError, "out is read-only", lambda img: qova.saturation(img, 5, out=np.broadcast_to(img, img.shape))),
    (ValueError, "out is uint16 (6, 8, 3), the input uint8 (6, 8, 3): they must match",
     lambda img: qova.saturation(img, 5, out=img.astype(np.uint16))),
    (ValueError, "out overlaps the input without being it", lambda img: qova.saturation(img, 5, out=img[..., ::-1])),
    (ValueError, "out overlaps the input without being it",  # starts where the input starts, other strides
     lambda img: qova.hue(img[:6, :6], 5, out=img[:6, :6].transpose(1, 0, 2))),
    (TypeError, "op must be qova.Saturation, qova.Hue, qova.Bandpass or qova.Chain, not str",
     lambda img: qova.transform_bytes(b"", "saturation")),
]


@pytest.mark.parametrize("error, message, call", ERRORS, ids=[e[1][:40] for e in ERRORS])
def test_errors_say_what_to_do_and_touch_nothing(error, message, call):
    img = np.arange(6 * 8 * 3, dtype=np.uint8).reshape(6, 8, 3)
    before = img.copy()
    with pytest.raises(error) as caught:
        call(img)
    assert message in str(caught.value)
    np.testing.assert_array_equal(img, before)


def test_operation_objects_are_frozen_and_picklable():
    import pickle
    ops = [qova.Saturation(30), qova.Hue(30, poles=[30, 210.5]), qova.Bandpass(470, 40, 2)]
    for op in ops:
        assert pickle.loads(pickle.dumps(op)) == op
        with pytest.raises(Exception):
            op.strength = 3
    assert ops[1].poles == (30, 210.5)
    from_generator = qova.Hue(30, poles=(p for p in [30, 210.5]))
    assert from_generator.poles == (30, 210.5) and from_generator == ops[1]
    img = np.arange(4 * 5 * 3, dtype=np.uint8).reshape(4, 5, 3)
    np.testing.assert_array_equal(qova.hue(img, 30, poles=iter([30, 210.5])), ops[1](img))
    with pytest.raises(ValueError, match="strength must be between -100 and 100, not 300"):
        qova.Saturation(300)


def test_poles_as_text_are_read_as_the_tool_reads_them():
    img = np.arange(6 * 7 * 3, dtype=np.uint8).reshape(6, 7, 3) * 5
    expected = qova.hue(img, 30, poles=[30, 210.5])
    for text in ["30,210.5", "30 210.5", " 30, 210.5 "]:
        np.testing.assert_array_equal(qova.hue(img, 30, poles=text), expected)
        assert qova.Hue(30, poles=text).poles == (30, 210.5)
    with pytest.raises(ValueError, match="poles: '400' is not between 0 and 360 degrees"):
        qova.Hue(30, poles="30,400")
    with pytest.raises(ValueError, match="poles: '30;40' is not a number of degrees with at most one decimal"):
        qova.hue(img, 30, poles="30;40")


def test_hues_that_act_alike_are_equal():
    img = np.arange(6 * 7 * 3, dtype=np.uint8).reshape(6, 7, 3) * 5
    a, b = qova.Hue(40, poles=[30, 210.5]), qova.Hue(40, poles=[210.5, 30])
    np.testing.assert_array_equal(a(img), b(img))
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert b.poles == (210.5, 30)  # kept as given
    for other in [qova.Hue(40, poles=[30, 210]), qova.Hue(41, poles=[30, 210.5]), qova.Hue(40), qova.Saturation(40)]:
        assert a != other


CHAINS = [qova.Saturation(45) | qova.Hue(-60, poles=(30, 210.5)),
          qova.Chain([qova.Bandpass(520, 60, 2), qova.Saturation(-70), qova.Hue(40)])]


@pytest.mark.parametrize("chain", CHAINS, ids=lambda c: repr(c))
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("channels", [3, 4])
def test_a_chain_is_the_tools_chain_and_its_steps_in_turn(tmp_path, rng, chain, dtype, channels):
    img = picture(rng, channels, dtype, 70, 90)
    write_png(tmp_path / "in.png", img)
    run_tool(*tool_args(chain), tmp_path / "in.png", "-o", tmp_path / "out.png")
    got = chain(img, threads=2)
    np.testing.assert_array_equal(got, read_png(tmp_path / "out.png"))
    one_by_one = img
    for step in chain.steps:
        one_by_one = step(one_by_one)
    np.testing.assert_array_equal(got, one_by_one)
    assert not np.array_equal(got, img)


def test_chains_read_as_written_and_refuse_what_is_no_operation():
    a, b, c = qova.Saturation(10), qova.Hue(20, poles=[30]), qova.Bandpass(550, 100)
    assert (a | b) | c == a | (b | c) == qova.Chain([a, b, c]) == qova.Chain((qova.Chain([a]), b, c))
    assert (a | b).steps == (a, b)
    import pickle
    assert pickle.loads(pickle.dumps(a | b | c)) == a | b | c
    with pytest.raises(ValueError, match="a Chain needs at least one operation"):
        qova.Chain([])
    with pytest.raises(TypeError, match="a Chain's steps are qova.Saturation, .* not str"):
        qova.Chain([a, "hue"])
    with pytest.raises(TypeError, match="Chain takes a sequence of operations, not 5"):
        qova.Chain(5)
    with pytest.raises(AttributeError):
        qova.Chain([a]).steps = (b,)


def test_a_big_endian_array_is_never_read_swapped():
    img = np.array([[[65535, 0, 0]]], ">u2")
    with pytest.raises(TypeError, match="big-endian"):
        qova.saturation(img, 30)
    with pytest.raises(ValueError, match="out is >u2 .* they must match"):
        qova.saturation(img.astype("<u2"), 30, out=np.empty((1, 1, 3), ">u2"))
    with pytest.raises(TypeError, match="takes uint8 or uint16"):  # and the module itself refuses it
        qova._qova.apply([qova._qova.Operation.make(qova._qova.OperatorKind.SATURATION, {"strength": 30})], img, np.empty((1, 1, 3), np.uint16), 1)


BAND_WARNINGS = [  # (centre, bandwidth, order): what the tool says after "lies outside the spectral locus"
    (700, 100, 2), (360, 60, 2), (300, 60, 2), (60, 520, 2), (720, 100, 0),
]


@pytest.mark.parametrize("centre, bandwidth, order", BAND_WARNINGS)
def test_a_centre_outside_the_locus_warns_as_the_tool_does(tmp_path, centre, bandwidth, order):
    img = np.full((2, 2, 3), 90, np.uint8)
    write_png(tmp_path / "in.png", img)
    tool = run_tool("bandpass", "--centre", centre, "--bandwidth", bandwidth, "--order", order, tmp_path / "in.png",
                    "-o", tmp_path / "out.png")
    said = tool.stderr.split("(380..698 nm): ", 1)[1].strip()
    for make in (lambda: qova.bandpass(img, centre, bandwidth, order), lambda: qova.Bandpass(centre, bandwidth, order)):
        with pytest.warns(qova.QovaWarning) as caught:
            make()
        message = str(caught[0].message)
        assert f"centre {centre} nm lies outside the spectral locus (380..698 nm): {said}" in message
        assert caught[0].filename == __file__
    swapped = "centre comes first, then bandwidth: Bandpass(520, 60)?"
    assert (swapped in message) == (centre == 60)


def test_a_centre_inside_the_locus_says_nothing():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qova.Bandpass(380, 60)
        qova.bandpass(np.zeros((1, 1, 3), np.uint8), 698, 2)


def test_the_package_shows_its_own_names_only():
    public = {n for n in dir(qova) if not n.startswith("_")}
    assert public == set(qova.__all__) - {"__version__"}
    assert "Operation" in qova.__all__ and "np" not in public and "annotations" not in public


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_hsi_on_images_taller_than_a_band_is_the_transcription(dtype):
    from test_transcription import PIXELS_8, PIXELS_16, transcribed_hsi
    pixels = np.array(PIXELS_8 if dtype == np.uint8 else PIXELS_16, dtype)
    rng = np.random.default_rng(7)
    img = pixels[rng.integers(0, len(pixels), (150, 37))]  # 150 rows: three bands and a part of one
    planes, _, _ = transcribed_hsi(img.reshape(-1, 3))
    np.testing.assert_array_equal(qova.hsi(img), planes.reshape(150, 37, 3))
    batch = np.stack([img[:70, :9], img[70:140, 20:29]])
    np.testing.assert_array_equal(qova.hsi(batch), np.stack([qova.hsi(img[:70, :9]), qova.hsi(img[70:140, 20:29])]))
