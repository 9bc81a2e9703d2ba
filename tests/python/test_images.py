"""Images in Python: qova.read against independent decoders (Pillow,
tifffile, libheif's heif-convert, a PNG reader of the tests' own), the
orientation as Pillow turns it, metadata written as exiftool reads it."""

import io
import json
import os
import pickle
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image as PILImage
from PIL import ImageOps

import qova
from pngfile import read_png, write_png

SAMPLE = os.environ.get("QOVA_SAMPLE", os.path.join(os.path.dirname(__file__), "..", "..", "data", "sample.jpg"))


def noise(rng, shape, dtype):
    return rng.integers(0, np.iinfo(dtype).max + 1, size=shape, dtype=dtype)


def exiftool(path, *tags):
    done = subprocess.run(["exiftool", "-j", "-G1", *[f"-{t}" for t in tags], str(path)], capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout)[0]


# Files written by other encoders, and what Pillow or tifffile decodes of them.
def pillow_file(tmp_path, rng, mode, ext, shape, **save):
    pixels = noise(rng, shape, np.uint8)
    path = tmp_path / f"in.{ext}"
    PILImage.fromarray(pixels, mode).save(path, **save)
    return path, np.asarray(PILImage.open(path))


@pytest.mark.parametrize("mode, ext, shape, save", [
    ("RGB", "png", (13, 17, 3), {}),
    ("RGBA", "png", (13, 17, 4), {}),
    ("L", "png", (13, 17), {}),
    ("LA", "png", (13, 17, 2), {}),
    ("RGB", "tif", (13, 17, 3), {"compression": "tiff_adobe_deflate"}),
    ("RGBA", "webp", (13, 17, 4), {"lossless": True}),
    ("RGB", "jpg", (64, 48, 3), {"quality": 85}),
    ("L", "jpg", (64, 48), {"quality": 85}),
], ids=lambda c: str(c))
def test_reads_what_pillow_decodes(tmp_path, rng, mode, ext, shape, save):
    path, expected = pillow_file(tmp_path, rng, mode, ext, shape, **save)
    img = qova.read(path)
    assert img.dtype == np.uint8 and img.shape == expected.shape and img.bit_depth == 8
    np.testing.assert_array_equal(np.asarray(img), expected)
    np.testing.assert_array_equal(qova.read(path.read_bytes()).pixels, expected)


def test_sixteen_bits_stay_sixteen(tmp_path, rng):
    rgba = noise(rng, (11, 7, 4), np.uint16)
    write_png(tmp_path / "in.png", rgba)
    np.testing.assert_array_equal(qova.read(tmp_path / "in.png").pixels, rgba)
    import tifffile
    rgb = noise(rng, (9, 5, 3), np.uint16)
    tifffile.imwrite(tmp_path / "in.tif", rgb, photometric="rgb", compression="zlib")
    img = qova.read(tmp_path / "in.tif")
    assert img.dtype == np.uint16 and img.bit_depth == 16
    np.testing.assert_array_equal(img.pixels, rgb)
    # And written: a second reader finds the same samples.
    for ext in ("png", "tif"):
        qova.write(tmp_path / f"out.{ext}", rgb)
    np.testing.assert_array_equal(read_png(tmp_path / "out.png"), rgb)
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out.tif"), rgb)


@pytest.mark.parametrize("ext", ["png", "tif", "webp"])
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_lossless_writes_are_what_pillow_reads(tmp_path, rng, ext, channels):
    shape = (10, 6) if channels == 1 else (10, 6, channels)
    pixels = noise(rng, shape, np.uint8)
    out = tmp_path / f"out.{ext}"
    qova.write(out, pixels, lossless=True)
    # Few colours come as a palette PNG, grey WebP as RGB: Pillow gives the samples back.
    got = np.asarray(PILImage.open(out).convert({1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[channels]))
    np.testing.assert_array_equal(got, pixels)


@pytest.mark.parametrize("ext", ["heic", "avif"])
def test_heif_reads_as_libheif_decodes(tmp_path, rng, ext):
    if ext == "avif" and shutil.which("heif-convert") is None:
        pytest.skip("heif-convert")
    base = np.asarray(PILImage.open(SAMPLE).resize((96, 64)))
    qova.write(tmp_path / f"in.{ext}", base, quality=90)
    done = subprocess.run(["heif-convert", str(tmp_path / f"in.{ext}"), str(tmp_path / "ref.png")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"heif-convert cannot decode {ext}: {done.stderr.strip()}")
    expected = np.asarray(PILImage.open(tmp_path / "ref.png").convert("RGB"))
    img = qova.read(tmp_path / f"in.{ext}")
    assert img.format == ext.upper() and img.shape == expected.shape
    # The same decoder under both; the conversion to RGB may round apart by one.
    assert np.abs(img.pixels.astype(int) - expected).max() <= 1


def oriented_jpeg(tmp_path, rng, orientation):
    pixels = noise(rng, (6, 10, 3), np.uint8).repeat(8, axis=0).repeat(8, axis=1)  # blocks survive JPEG
    exif = PILImage.Exif()
    exif[0x0112] = orientation
    path = tmp_path / f"o{orientation}.jpg"
    PILImage.fromarray(pixels).save(path, quality=95, exif=exif.tobytes())
    return path


@pytest.mark.parametrize("orientation", range(1, 9))
def test_turned_upright_as_pillow_turns_it(tmp_path, rng, orientation):
    path = oriented_jpeg(tmp_path, rng, orientation)
    stored = np.asarray(PILImage.open(path))
    upright = np.asarray(ImageOps.exif_transpose(PILImage.open(path)))
    img, kept = qova.read(path), qova.read(path, orient=False)
    np.testing.assert_array_equal(img.pixels, upright)
    np.testing.assert_array_equal(kept.pixels, stored)
    assert img.orientation == kept.orientation == orientation
    assert img.turned == (orientation > 1) and not kept.turned
    # Written again, each shows once: turned pixels say "normal", kept ones keep theirs.
    qova.write(tmp_path / "turned.jpg", img)
    qova.write(tmp_path / "kept.png", kept)
    assert PILImage.open(tmp_path / "turned.jpg").getexif().get(0x0112, 1) == 1
    assert PILImage.open(tmp_path / "kept.png").getexif().get(0x0112, 1) == orientation


A98 = "/usr/share/color/icc/ghostscript/a98.icc"  # Debian's libgs-common
A98_NAME = "Artifex Software A98 ICC Profile"


def tagged_jpeg(tmp_path):
    """The sample with EXIF, XMP and an Adobe RGB profile, by other tools."""
    path = tmp_path / "tagged.jpg"
    with open(A98, "rb") as f:
        profile = f.read()
    PILImage.open(SAMPLE).resize((120, 80)).save(path, quality=92, icc_profile=profile)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-EXIF:Make=QovaTestCam", "-EXIF:Model=Model 7",
                    "-XMP-dc:Title=A tree of photos", str(path)], check=True)
    return path


@pytest.mark.parametrize("ext", ["jpg", "png", "tif", "webp", "heic"])
def test_write_keeps_exif_xmp_and_icc(tmp_path, ext):
    src = tagged_jpeg(tmp_path)
    img = qova.read(src)
    assert img.colour == A98_NAME and img.icc_profile is not None
    assert b"QovaTestCam" in img.exif and "A tree of photos" in img.xmp
    out = tmp_path / f"out.{ext}"
    assert qova.write(out, qova.saturation(img, 20), like=img) == []
    tags = exiftool(out, "Make", "Model", "XMP-dc:Title", "ProfileDescription")
    assert tags.get("IFD0:Make") == "QovaTestCam" and tags.get("IFD0:Model") == "Model 7"
    assert tags.get("XMP-dc:Title") == "A tree of photos"
    assert tags.get("ICC_Profile:ProfileDescription", "").strip() == A98_NAME


def test_an_array_alone_is_written_untagged_and_like_decides(tmp_path):
    src = tagged_jpeg(tmp_path)
    img = qova.read(src)
    qova.write(tmp_path / "bare.png", img.pixels)
    assert "ProfileDescription" not in json.dumps(exiftool(tmp_path / "bare.png"))
    assert qova.read(tmp_path / "bare.png").colour == "untagged (sRGB assumed)"
    qova.write(tmp_path / "stripped.jpg", img, strip=True)
    tags = exiftool(tmp_path / "stripped.jpg")
    assert "IFD0:Make" not in tags and "XMP-dc:Title" not in tags
    assert qova.read(tmp_path / "stripped.jpg").colour == A98_NAME
    # Pickled (to a Dask worker and back), the metadata travels.
    back = pickle.loads(pickle.dumps(img))
    qova.write(tmp_path / "back.jpg", np.asarray(back), like=back)
    assert exiftool(tmp_path / "back.jpg", "Make").get("IFD0:Make") == "QovaTestCam"


def test_like_wins_over_the_images_own_metadata(tmp_path):
    """An image written like another carries the other's profile and
    metadata, none of its own: checked by exiftool and Pillow."""
    own = qova.read(tagged_jpeg(tmp_path))  # Adobe RGB, EXIF and XMP
    other_path = tmp_path / "other.png"
    with open("/usr/share/color/icc/ghostscript/rommrgb.icc", "rb") as f:
        romm = f.read()
    PILImage.fromarray(np.zeros((80, 120, 3), np.uint8)).save(other_path, icc_profile=romm)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=The other one", str(other_path)],
                   check=True)
    other = qova.read(other_path)
    for ext in ["png", "jpg"]:
        out = tmp_path / f"out.{ext}"
        assert qova.write(out, own, like=other) == []
        assert PILImage.open(out).info.get("icc_profile") == romm
        tags = exiftool(out, "Make", "XMP-dc:Title")
        assert tags.get("XMP-dc:Title") == "The other one" and "IFD0:Make" not in tags
        if ext == "png":
            np.testing.assert_array_equal(qova.read(out).pixels, own.pixels)


def test_an_image_is_an_array_to_every_function(tmp_path):
    img = qova.read(SAMPLE)
    ref = np.asarray(PILImage.open(SAMPLE))
    np.testing.assert_array_equal(np.asarray(img), ref)
    for op in (qova.Saturation(30), qova.Hue(20, poles=[30]), qova.Saturation(10) | qova.Hue(-20)):
        np.testing.assert_array_equal(op(img), op(ref))
    np.testing.assert_array_equal(qova.hsi(img), qova.hsi(ref))
    assert np.asarray(img, dtype=np.uint16).dtype == np.uint16
    assert repr(img) == f"<qova.Image {ref.shape[1]}x{ref.shape[0]} RGB uint8 from JPEG, untagged (sRGB assumed)>"
    shown = PILImage.open(io.BytesIO(img._repr_png_()))
    np.testing.assert_array_equal(np.asarray(shown), ref)


@pytest.mark.parametrize("call, error, words", [
    (lambda t: qova.read(t / "missing.jpg"), qova.QovaError, "missing.jpg"),
    (lambda t: qova.read(b"not an image"), qova.QovaError, "the bytes"),
    (lambda t: qova.read(42), TypeError, "path or bytes"),
    (lambda t: qova.read(SAMPLE, orient="yes"), TypeError, "orient"),
    (lambda t: qova.write(t / "x.png", np.zeros((2, 3, 4, 3), np.uint8)), ValueError, "one image"),
    (lambda t: qova.write(t / "x.png", np.zeros((2, 3), np.float32)), TypeError, "uint8 or uint16"),
    (lambda t: qova.write(t / "x.bmp", np.zeros((2, 3), np.uint8)), ValueError, "^cannot write .*x.bmp: unknown output format"),
    (lambda t: qova.write(t / "x.png", np.zeros((2, 3), np.uint8), like="a.jpg"), TypeError, "like"),
    (lambda t: qova.write(t / "no" / "x.png", np.zeros((2, 3), np.uint8)), qova.QovaError, "x.png"),
    (lambda t: qova.write(t / "x.jpg", np.zeros((2, 3), np.uint8), quality=101), ValueError, "quality"),
], ids=lambda c: getattr(c, "__name__", str(c)))
def test_bad_calls_say_what_is_wrong(tmp_path, call, error, words):
    with pytest.raises(error, match=words):
        call(tmp_path)
    assert not (tmp_path / "x.png").exists()
